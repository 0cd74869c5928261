// The 10-gigabit adapter module's virtual functions: enabling them on a physical function, their
// locations and records, and the operations of a VF adapter driven through its parent's window.
#include "tundro_virt.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "devicegen_virt.h"
#include "hwadebug.h"
#include "hwapcicfg.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "pciexp_i.h"
#include "shared/tundro_api.h"
#include "shared/tundro_common.h"
#include "shared/tundro_mbx.h"
#include "shared/tundro_regs.h"
#include "shared/tundro_vf.h"
#include "tundro_control.h"
#include "tundro_link.h"
#include "tundro_queues.h"
#include "tundro_resources.h"
#include "tundro_rx.h"
#include "tundro_rss.h"
#include "tundro_stats.h"
#include "tundro_tx.h"
#include "winhwbus_i.h"

namespace {

// The extended configuration space of one PCI Express function is 4096 bytes.
// _HwaTundroEnableVirtualDevices reads all of it in one call and then picks the SR-IOV dwords out
// of the copy by index.
constexpr u32 kConfigSpaceBytes = 4096;
constexpr u32 kVfEnableSettleMs = 5;
constexpr u32 kPciHeaderBytes = 256;
constexpr u32 kVfResourceCount = 2;
// Upper bound, 16 KB, for two values that start from the same contiguous-memory size: the
// adapter's MaxPacketSize and the receive buffer size programmed per queue. Raising it affects
// both places.
constexpr u32 kMaxVfBufferBytes = 0x4000;
constexpr u32 kReleaseSettleMs = 10;
constexpr u32 kMacReadSettleMs = 5;
// Together with kResetPollUs this bounds the wait for a VF reset: 200 polls 5 microseconds apart
// make about 1 millisecond before the reset counts as failed.
constexpr u32 kResetPolls = 200;
constexpr u32 kResetPollUs = 5;
constexpr u32 kResetReplyWaitMs = 10;
constexpr u32 kResetMailboxTimeout = 2000;
constexpr u32 kResetReplyWords = 4;
constexpr u32 kResetAccepted = TUNDRO_VFMSG_ACK | TUNDRO_VFMSG_RESET;
// With kEnablePollMs this gives a queue 500 tries 1 millisecond apart, so one that never reports
// its enable bit costs about half a second.
constexpr u32 kEnablePolls = 500;
constexpr u32 kEnablePollMs = 1;
// Polls and interval go to _HwaVirtPollMailbox as a pair: 1000 at 5 milliseconds for an
// acknowledgement, and 5001 at 1 millisecond for a message, so both waits are of the order of five
// seconds.
constexpr u32 kAckPolls = 1000;
constexpr u32 kAckPollMs = 5;
constexpr u32 kMessagePolls = 5001;
constexpr u32 kMessagePollMs = 1;
// This value is also the number written into the descriptor-type field of the VF's SRRCTL
// register, so it is not a plain flag and can't be renumbered freely.
constexpr u32 kAdvancedDescriptors = 1;
constexpr u32 kVfMediaType = 5;
constexpr u32 kLinkSpeed10G = 0x80;
constexpr u32 kLinkSpeed1G = 0x20;
constexpr u32 kKilobyte = 1024;
// Used when the contiguous size is no whole number of kilobytes, because the register field it
// goes into counts kilobytes.
constexpr u32 kFallbackBufferBytes = 2048;

// A VF adapter with its family record; NULL otherwise.
HWA_ADAPTER_STRUCTURE* VfOf(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    // The handle test comes first because IsVirtual is read through the pointer. Operations that
    // begin with VfOf turn away physical-function adapters as well as VFs whose family record is
    // gone, so past it they may use the interface without testing it again.
    if (adapter == NULL || !adapter->IsVirtual || _HwaTundroGetInterface(adapter) == NULL) {
        return NULL;
    }
    return adapter;
}

HWA_ADAPTER_HANDLE ParentOf(const HWA_ADAPTER_STRUCTURE* adapter) {
    return static_cast<HWA_ADAPTER_HANDLE>(adapter->ParentAdapter);
}

u32 VfIndexOf(const HWA_ADAPTER_STRUCTURE* adapter) {
    // The subtraction is unsigned. A function number below the base wraps to a huge index, which
    // the range check in InitializeVfSteps then refuses together with indexes of 64 and more.
    return adapter->VirtualFunctionNumber - HWA_TUNDRO_VF_NUMBER_BASE;
}

// Sets a queue's enable bit and polls for it; FALSE when it never reads set.
bool VfEnableQueue(HWA_ADAPTER_STRUCTURE* adapter, u32 offset) {
    (void)_HwaModifyMacReg(adapter, offset, 0, TUNDRO_VFXDCTL_ENABLE);
    // The register is read before each delay, so a queue that comes up at once costs no wait. The
    // enable bit is set once before the loop and is not written again while polling.
    for (u32 i = 0; i < kEnablePolls; i++) {
        if ((_HwaReadMacReg(adapter, offset) & TUNDRO_VFXDCTL_ENABLE) != 0) {
            return true;
        }
        HwaDelayMilliseconds(kEnablePollMs);
    }
    return false;
}

// Resources for every queue, each ring as large as the module makes it.
constexpr u32 kAllQueues = 0xFFFFFFFFu;

// The parent lets every VF's queues receive and transmit.
void EnableOnParent(HWA_ADAPTER_STRUCTURE* adapter) {
    const HWA_ADAPTER_HANDLE parent = ParentOf(adapter);
    // Each register holds 32 pools, one bit per pool: register 0 has pools 0 to 31 and register 1
    // pools 32 to 63. The whole words are written, so this opens the pools of the other VFs too,
    // not just the one being started.
    for (u32 i = 0; i < 2; i++) {
        _HwaWriteMacReg(parent, TUNDRO_VFRE(i), 0xFFFFFFFFu);
        _HwaWriteMacReg(parent, TUNDRO_VFTE(i), 0xFFFFFFFFu);
    }
}

// The position is a dword index, not a byte offset: the same constants index the u32 copy of the
// configuration space in _HwaTundroEnableVirtualDevices. Index 4, for instance, is byte 16.
u32 ReadConfig(HWA_DEVICE_LOCATION* location, u32 dword) {
    u32 value = 0;
    (void)HwaReadPciExConfigDword(location, dword, &value);
    return value;
}
void WriteConfig(HWA_DEVICE_LOCATION* location, u32 dword, u32 value) {
    (void)HwaWritePciExConfigDword(location, dword, value);
}

u32 CapVfCount(u32 count) {
    // A request for 100 VFs becomes 64 and a request for 8 stays 8. The cap is applied when the
    // count is stored and again when locations are listed.
    return count < HWA_TUNDRO_MAX_VFS ? count : HWA_TUNDRO_MAX_VFS;
}

HWA_VIRTUAL_LOCATION_INFO VirtualInfo(const HWA_DEVICE_LOCATION* location) {
    HWA_VIRTUAL_LOCATION_INFO info;
    // The virtual-location record travels inside the bytes of DeviceInstanceId. Copying it out,
    // rather than casting the pointer, avoids any demand on the alignment of those bytes. The
    // bytes mean something only for a location that was made as a VF's, so callers look at
    // IsVirtual or rely on having been given such a location.
    std::memcpy(&info, location->DeviceInstanceId, sizeof(info));
    return info;
}

// The receive addresses, pools and VF switches of the PF for `count` VFs (VF i: entry i + 1, pool i).
void ProgramPfForVfs(HWA_ADAPTER_HANDLE handle, u32 count) {
    _HwaWriteMacReg(handle, TUNDRO_MRQC, _HwaReadMacReg(handle, TUNDRO_MRQC) | TUNDRO_MRQC_VMDQ_RSS_32);
    u8 mac[6] = {};
    (void)HwaReadAdapterMacAddress(handle, mac);
    (void)_HwaModifyMacReg(handle, TUNDRO_MPSAR_LO(0), 0, 1u);
    // Entry 0 stays with the physical function, which is why everything for VF i sits at i + 1: VF
    // 0 gets the address derived with 1 in entry 1, VF 5 the one derived with 6 in entry 6.
    // _HwaTundroVirtReadAdapterMacAddress reads back with the same offset, so the two must change
    // together.
    for (u32 i = 0; i < count; i++) {
        u8 derived[6] = {};
        (void)HwaDeriveMacAddress(mac, i + 1, derived);
        (void)HwaSetReceiveAddress(handle, derived, i + 1);
        // Pool i's bit: the low word holds pools 0-31, the high word pools 32-63.
        if (i < 32) {
            _HwaWriteMacReg(handle, TUNDRO_MPSAR_LO(i + 1), 1u << i);
        } else {
            // VF 40 is an example: entry 41 gets 0 in the low word and 1 << 8 = 0x100 in the high
            // word. Clearing the low word keeps pools 0 to 31 from matching this address.
            // Subtracting 32 is needed because shifting a 32-bit value by 32 or more is undefined.
            _HwaWriteMacReg(handle, TUNDRO_MPSAR_LO(i + 1), 0);
            _HwaWriteMacReg(handle, TUNDRO_MPSAR_HI(i + 1), 1u << (i - 32));
        }
        _HwaWriteMacReg(handle, TUNDRO_MNG_PAIR_0, TUNDRO_MNG_PAIR_VF_ENTRY | i << TUNDRO_MNG_PAIR_VF_SHIFT);
        (void)_HwaModifyMacReg(handle, TUNDRO_MNG_PAIR_1, 0, TUNDRO_MNG_PAIR_1_VF);
    }
    (void)_HwaModifyMacReg(handle, TUNDRO_GCR_T101, 0, TUNDRO_GCR_VF_BITS);
    (void)_HwaModifyMacReg(handle, TUNDRO_GCR_EXT, 0, TUNDRO_GCR_EXT_VT_ENABLE);
    // The mode is a field of several bits, so the old value is masked away before the new one goes
    // in. A plain OR could merge two modes into a third one.
    _HwaWriteMacReg(handle, TUNDRO_GPIE,
                    (_HwaReadMacReg(handle, TUNDRO_GPIE) & ~TUNDRO_GPIE_VT_MODE_MASK) |
                        TUNDRO_GPIE_VT_MODE_64);
    (void)_HwaModifyMacReg(handle, TUNDRO_VT_CTL, 0, TUNDRO_VT_CTL_VT_ENABLE);
    // The arbiter control is rewritten only while the arbiter bit of this register is set. Writing
    // the saved word back afterwards, instead of clearing the bit, leaves the bit set if it was
    // already set on entry.
    const u32 saved = _HwaReadMacReg(handle, TUNDRO_TXQ_CHANGE);
    _HwaWriteMacReg(handle, TUNDRO_TXQ_CHANGE, saved | TUNDRO_TXQ_CHANGE_ARBITER);
    _HwaWriteMacReg(handle, TUNDRO_TX_ARBITER_CTL,
                    (_HwaReadMacReg(handle, TUNDRO_TX_ARBITER_CTL) & TUNDRO_TX_ARBITER_KEEP) |
                        TUNDRO_TX_ARBITER_VT);
    _HwaWriteMacReg(handle, TUNDRO_TXQ_CHANGE, saved);
}

} // namespace

// ---- the PF side
// ----------------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroEnableVirtualDevices(HWA_ADAPTER_HANDLE handle, u32 count, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    auto* space = static_cast<u32*>(HwaAllocateMemory(kConfigSpaceBytes, __FILE__, __LINE__));
    if (space == NULL) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    std::memset(space, 0, kConfigSpaceBytes);
    HWA_DEVICE_LOCATION* location = &adapter->Location;
    (void)HwaReadPciExConfigBuffer(location, 0, kConfigSpaceBytes, space);
    // Both dwords are snapshots taken before anything changes. The writes below are built from
    // them and not from fresh reads, so each write has to name every bit that must be on at that
    // point.
    const u32 control = space[TUNDRO_SRIOV_CONTROL_DWORD];
    const u32 numVfs = space[TUNDRO_SRIOV_NUM_VFS_DWORD];
    // The buffer is released before the enable and disable paths part, so neither of them has to
    // free it on its way out.
    HwaFreeMemory(space, __FILE__, __LINE__);

    // One width for the count everywhere: at most 64, in the NumVFs field's low bits.
    if (enable) {
        count = CapVfCount(count);
        // NumVFs is written only while it reads zero, which is also why a plain OR is enough to
        // fill the field. The order follows SR-IOV, where NumVFs may not change once VF Enable is
        // set: first the count, then memory space enable, then VF Enable, with 5 milliseconds
        // between the writes.
        if ((numVfs & TUNDRO_SRIOV_NUM_VFS_MASK) == 0) {
            WriteConfig(location, TUNDRO_SRIOV_NUM_VFS_DWORD, numVfs | count);
            HwaDelayMilliseconds(kVfEnableSettleMs);
            WriteConfig(location, TUNDRO_SRIOV_CONTROL_DWORD, control | HWA_SRIOV_CONTROL_VF_MSE);
            HwaDelayMilliseconds(kVfEnableSettleMs);
            // The memory space bit is repeated because `control` still holds the value from before
            // the previous write. Leaving it out would switch the VFs' memory space off again in
            // the same write that enables them.
            WriteConfig(location, TUNDRO_SRIOV_CONTROL_DWORD,
                        control | HWA_SRIOV_CONTROL_VF_MSE | HWA_SRIOV_CONTROL_VF_ENABLE);
        }
        if ((_HwaReadMacReg(handle, TUNDRO_MRQC) & TUNDRO_MRQC_VMDQ_RSS_32) != TUNDRO_MRQC_VMDQ_RSS_32) {
            ProgramPfForVfs(handle, count);
        }
        // _HwaTundroGetVirtualDeviceLocations later lists this many VFs, provided the device still
        // shows VF Enable.
        iface->vf_count = count;
        return HWA_SUCCESS;
    }

    _HwaWriteMacReg(handle, TUNDRO_GCR_EXT,
                    _HwaReadMacReg(handle, TUNDRO_GCR_EXT) &
                        ~(TUNDRO_GCR_EXT_VT_ENABLE | TUNDRO_GCR_EXT_VT_MODE_MASK));
    (void)_HwaModifyMacReg(handle, TUNDRO_GPIE, TUNDRO_GPIE_VT_MODE_MASK, 0);
    (void)_HwaModifyMacReg(handle, TUNDRO_VT_CTL, TUNDRO_VT_CTL_VT_ENABLE, 0);
    (void)_HwaModifyMacReg(handle, TUNDRO_TX_ARBITER_CTL, TUNDRO_TX_ARBITER_VT_ON, 0);
    // On the way down the order is reversed: VF Enable goes off before NumVFs is cleared, since
    // SR-IOV does not allow the count to change while VFs are enabled.
    WriteConfig(location, TUNDRO_SRIOV_CONTROL_DWORD,
                control & ~(HWA_SRIOV_CONTROL_VF_ENABLE | HWA_SRIOV_CONTROL_VF_MSE));
    // Only the NumVFs field is cleared. The rest of the dword goes back as it was read.
    WriteConfig(location, TUNDRO_SRIOV_NUM_VFS_DWORD, numVfs & ~TUNDRO_SRIOV_NUM_VFS_MASK);
    (void)_HwaModifyMacReg(handle, TUNDRO_GCR_T101, TUNDRO_GCR_VF_BITS, 0);
    iface->vf_count = 0;
    return HWA_SUCCESS;
}

// Lists the VFs in two steps. With `locations` NULL the call stores the number of VFs and returns
// HWA_NOT_ENOUGH_SPACE, even if that number is 0. With an array, `count` is the array's size on
// entry and the number of records filled on return. With 8 VFs, an array of 5 gets 5 records and
// HWA_NOT_ENOUGH_SPACE, while an array of 10 gets 8 and HWA_SUCCESS.
HWA_STATUS _HwaTundroGetVirtualDeviceLocations(HWA_ADAPTER_HANDLE handle, HWA_DEVICE_LOCATION* locations,
                                               u32* count) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // VFs the device did not bring up (VF Enable reads clear) are not there to be listed, whatever was
    // asked of it: an empty list, not locations of functions that do not answer.
    const bool enabled =
        (ReadConfig(&adapter->Location, TUNDRO_SRIOV_CONTROL_DWORD) & HWA_SRIOV_CONTROL_VF_ENABLE) != 0;
    const u32 vfs = enabled ? CapVfCount(iface->vf_count) : 0;
    if (locations == NULL) {
        *count = vfs;
        return HWA_NOT_ENOUGH_SPACE;
    }
    // Only as many records as the caller's array holds, and the count says how many were filled.
    const u32 filled = *count < vfs ? *count : vfs;
    const u32 parent = adapter->Location.Location;
    for (u32 i = 0; i < filled; i++) {
        // SR-IOV places VF i (from 0) at the physical function's routing ID plus First VF Offset
        // plus i times VF Stride. With an offset of 128 and a stride of 2, VF 3 lies 134 above its
        // parent. The dword read here holds both numbers.
        _HwaVirtMakeLocation(&locations[i], parent,
                             ReadConfig(&adapter->Location, TUNDRO_SRIOV_OFFSET_STRIDE_DWORD), i,
                             HWA_TUNDRO_VIRTUAL_KIND);
    }
    *count = filled;
    return filled < vfs ? HWA_NOT_ENOUGH_SPACE : HWA_SUCCESS;
}

// ---- VF locations and records
// ------------------------------------------------------------------------------------

BOOLEAN _HwaTundroIsVirtualDevice(HWA_DEVICE_LOCATION* location) {
    // The bytes of the instance ID are looked at as a virtual-location record only after both
    // tests have passed. NULL and locations that are not enumerated count as not virtual.
    if (location == NULL || !HwaIsEnumeratedLocation(location)) {
        return FALSE;
    }
    return VirtualInfo(location).IsVirtual == 1 ? TRUE : FALSE;
}

u32 _HwaTundroGetVirtualFunctionNumber(HWA_DEVICE_LOCATION* location) {
    // VfIndexOf undoes this addition: index 3 is stored as the base plus 3 and comes back as 3
    // wherever a register or address entry is chosen.
    return HWA_TUNDRO_VF_NUMBER_BASE + _HwaVirtIndexOf(location);
}

// Describes a VF from its parent, because SR-IOV makes the vendor and device ID in a VF's own
// configuration space read as all ones. The parent is found through the slot kept in the location,
// its IDs decide the MAC generation, and the generation decides the VF's device ID. The other
// identification fields are the parent's.
HWA_STATUS _HwaTundroVirtGetDeviceInformation(HWA_DEVICE_LOCATION location, HWA_DEVICE* device) {
    if (device == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Both blocks are allocated before either is tested, and both are released at the single exit
    // below. A new failure case therefore has to set `status` and fall through, not return.
    auto* parentDevice = static_cast<HWA_DEVICE*>(HwaAllocateMemory(sizeof(HWA_DEVICE), __FILE__, __LINE__));
    auto* header = static_cast<PCI_DEVICE*>(HwaAllocateMemory(kPciHeaderBytes, __FILE__, __LINE__));
    const HWA_VIRTUAL_LOCATION_INFO info = VirtualInfo(&location);
    HWA_STATUS status = HWA_SUCCESS;
    HWA_DEVICE_LOCATION parent;
    std::memset(&parent, 0, sizeof(parent));
    if (parentDevice == NULL || header == NULL) {
        status = HWA_RESOURCE_ALLOCATION_FAILED;
    } else if (info.IsVirtual == 0) {
        // The caller's record is still untouched at this point. The comma expressions in the next
        // two conditions clear each record just before the call that needs it, so a failed
        // allocation or a location that is not virtual leaves `device` as it was, and later
        // failures leave it zeroed.
        status = HWA_INVALID_PCI_SLOT;
    } else if (std::memset(device, 0, sizeof(*device)), (status = HwaGetDeviceLocationFromPciExpressSlot(
                                                             info.ParentLocation, &parent)) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PCI, "HwaGetDeviceLocationFromPciExpressSlot failed 0x%08x\n", status);
    } else if (std::memset(parentDevice, 0, sizeof(*parentDevice)),
               (status = HwaGetDeviceInformation(&parent, parentDevice)) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_PCI, "HwaGetDeviceInformation for parent device failed 0x%08x\n",
                            status);
    } else {
        // The MAC type lookup takes a PCI header, so one is put together from the parent's IDs.
        // The fields not copied stay zero.
        std::memset(header, 0, kPciHeaderBytes);
        header->VendorId = parentDevice->VendorId;
        header->DeviceId = parentDevice->DeviceId;
        header->SubsystemId = parentDevice->SubsystemId;
        header->SubsystemVendorId = parentDevice->SubsystemVendorId;
        header->RevisionId = parentDevice->RevisionId;
        u16 vfDevice = 0;
        switch (_HwaTundroGetMacTypeFromPci(header)) {
        case HWA_TUNDRO_MAC_T102:
            vfDevice = TUNDRO_DEV_ID_T102_VF_1;
            break;
        case HWA_TUNDRO_MAC_T104:
            vfDevice = TUNDRO_DEV_ID_T104_VF_1;
            break;
        // The later generations enable VFs the same way: a VF of theirs is described like the others
        // instead of being refused after its PF enabled it.
        case HWA_TUNDRO_MAC_T105:
            vfDevice = TUNDRO_DEV_ID_T105_VF_1;
            break;
        case HWA_TUNDRO_MAC_T106_X:
            vfDevice = TUNDRO_DEV_ID_T106_X_VF_1;
            break;
        case HWA_TUNDRO_MAC_T106_A:
            vfDevice = TUNDRO_DEV_ID_T106_A_VF_1;
            break;
        default:
            // With no matching generation there is no VF device ID to report. The status set here
            // keeps the block below from filling the record, so it goes back zeroed and without a
            // signature.
            HwaMaskedDebugPrint(HWA_DEBUG_PCI,
                                "Couldn't find a matching MAC type for the parent device: 0x%04x\n",
                                static_cast<unsigned>(parentDevice->DeviceId));
            status = HWA_INVALID_PCI_SLOT;
            break;
        }
        if (status == HWA_SUCCESS) {
            device->Signature = HWA_DEVICE_SIGNATURE;
            device->VendorId = parentDevice->VendorId;
            device->DeviceId = vfDevice;
            device->SubsystemId = parentDevice->SubsystemId;
            device->SubsystemVendorId = parentDevice->SubsystemVendorId;
            device->RevisionId = parentDevice->RevisionId;
            device->InterruptLine = parentDevice->InterruptLine;
            device->ClassCode = HWA_PCI_BASE_CLASS_NETWORK;
            // Subclass 0 under the PCI network class means an Ethernet controller.
            device->SubClass = 0;
            // The count is fixed at 2, while the resource array copied next is the parent's whole
            // array. The VF's registers are reached through the parent's window, so the ranges
            // given here are the parent's too.
            device->ResourceCount = kVfResourceCount;
            std::memcpy(device->Resources, parentDevice->Resources, sizeof(device->Resources));
            device->Location = location;
            device->OsResourcesAllocated = 0;
        }
    }
    HwaFreeMemory(header, __FILE__, __LINE__);
    HwaFreeMemory(parentDevice, __FILE__, __LINE__);
    return status;
}

// ---- opening and releasing a VF
// ------------------------------------------------------------------------------------

namespace {

// Gives back what InitializeVfSteps acquired, however far it got, and serves both a failed open
// and a release. Ring resources go before the arrays of queue records that describe them, and the
// parent goes last. Both pointers kept in the adapter are cleared, so nothing later uses the freed
// record or the released parent.
void FreeVfResources(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Freeing tx/rx resources\n");
    if (iface != NULL) {
        (void)_HwaTundroFreeTransmitResources(adapter);
        (void)_HwaTundroFreeReceiveResources(adapter);
        HwaFreeMemory(iface->tx_queues, __FILE__, __LINE__);
        iface->tx_queues = NULL;
        HwaFreeMemory(iface->rx_queues, __FILE__, __LINE__);
        iface->rx_queues = NULL;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Unmapping registerset and flash\n");
    HwaFreeMemory(iface, __FILE__, __LINE__);
    adapter->FamilyRecord = NULL;
    // The parent was opened for this VF alone.
    if (adapter->ParentAdapter != NULL) {
        (void)HwaReleaseAdapter(ParentOf(adapter));
        adapter->ParentAdapter = NULL;
    }
}

// Opens the parent, identifies the VF, borrows the parent's register window, installs the
// operations, prepares the shared-code record and allocates the queue records. It returns at the
// first failing step without undoing anything. The caller cleans up with FreeVfResources, so
// whatever is acquired here must be stored in the adapter or the interface at once.
HWA_STATUS InitializeVfSteps(HWA_ADAPTER_STRUCTURE* adapter, HWA_TUNDRO_ADAPTER_INTERFACE* iface,
                             HWA_DEVICE_LOCATION* location) {
    const HWA_VIRTUAL_LOCATION_INFO info = VirtualInfo(location);
    (void)HwaGetDeviceLocationFromPciExpressSlot(info.ParentLocation, &adapter->ParentLocation);
    // A parent that does not open shows below as one without a register window.
    HWA_ADAPTER_HANDLE parent = NULL;
    (void)HwaInitializeAdapter(adapter->ParentLocation, NULL, &parent, 0);
    // Stored before any check can fail, so that the cleanup finds the parent and releases it.
    adapter->ParentAdapter = parent;

    // The number has to be in place before the range check below and before any register access,
    // because VfIndexOf computes from it.
    adapter->VirtualFunctionNumber = _HwaTundroGetVirtualFunctionNumber(location);
    adapter->IsVirtual = TRUE;
    if (!_HwaTundroSetMacType(adapter)) {
        return HWA_ADAPTER_INIT_FAILED;
    }
    // The VF's index must name one of the parent's 64 VFs, or its registers would be another VF's.
    if (VfIndexOf(adapter) >= HWA_TUNDRO_MAX_VFS) {
        return HWA_ADAPTER_INIT_FAILED;
    }
    // The VF has no mapping of its own: this is the parent's register set, with the parent's
    // physical address beside it. The parent therefore has to stay open as long as the VF is used.
    adapter->RegisterWindow = HwaGetRegisterSetAddress(parent, &adapter->RegisterWindowPhysical);
    if (adapter->RegisterWindow == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                            "Register set address for parent is NULL. Cannot continue init\n");
        return HWA_ADAPTER_INIT_FAILED;
    }

    _HwaTundroVirtInitializeFunctionTable(adapter, 0);

    std::memset(iface->statistics, 0, sizeof(iface->statistics));
    tundro_hw* hw = &iface->hw;
    _HwaTundroResetHardwareRecord(adapter, hw);
    (void)tundro_init_shared_code(hw);
    // The VF's mailbox operations are installed by the filler but set up by nobody else; without them
    // the VF could not speak to its PF.
    if (hw->mbx.ops.init_params != NULL) {
        hw->mbx.ops.init_params(hw);
    }

    std::memset(&adapter->FlashInfo, 0, sizeof(adapter->FlashInfo));
    // The shared code supplies the queue counts, so they can be asked for only after its
    // initialization above. They size the record arrays and are the limit the queue operations
    // check against.
    iface->tx_queue_count = tundro_get_num_of_tx_queues(hw);
    iface->rx_queue_count = tundro_get_num_of_rx_queues(hw);
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Queue Counts: Tx = %d, Rx = %d\n",
                        static_cast<int>(iface->tx_queue_count), static_cast<int>(iface->rx_queue_count));
    const u32 txBytes = iface->tx_queue_count * static_cast<u32>(sizeof(HWA_TUNDRO_TX_QUEUE));
    const u32 rxBytes = iface->rx_queue_count * static_cast<u32>(sizeof(HWA_TUNDRO_RX_QUEUE));
    iface->tx_queues = static_cast<HWA_TUNDRO_TX_QUEUE*>(HwaAllocateMemory(txBytes, __FILE__, __LINE__));
    iface->rx_queues = static_cast<HWA_TUNDRO_RX_QUEUE*>(HwaAllocateMemory(rxBytes, __FILE__, __LINE__));
    // Both allocations are tried before the test. If only one succeeded, its pointer is already in
    // the interface and FreeVfResources frees it.
    if (iface->tx_queues == NULL || iface->rx_queues == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    std::memset(static_cast<void*>(iface->tx_queues), 0, txBytes);
    std::memset(static_cast<void*>(iface->rx_queues), 0, rxBytes);

    const u32 contiguous = HwaGetMaxContiguousMemorySize();
    // The smaller of the two values wins: 4096 contiguous bytes give 4096, and 65536 give 16384.
    adapter->MaxPacketSize = contiguous < kMaxVfBufferBytes ? contiguous : kMaxVfBufferBytes;
    adapter->Stopped = TRUE;
    return HWA_SUCCESS;
}

} // namespace

HWA_STATUS _HwaTundroVirtInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                           HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    (void)initFlags;
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT,
                        "Entering _HwaTundroVirtInitializeAdapter\n");
    if (handle == NULL || device == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The handle is an input here. The adapter structure must already exist, and this function
    // only attaches the VF's family record to it.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(*handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    auto* iface = static_cast<HWA_TUNDRO_ADAPTER_INTERFACE*>(
        HwaAllocateMemory(sizeof(HWA_TUNDRO_ADAPTER_INTERFACE), __FILE__, __LINE__));
    if (iface == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // Clearing matters for the failure path as well: if InitializeVfSteps stops before the queue
    // arrays are allocated, FreeVfResources reads their pointers and must find NULL. It also makes
    // the remembered link state start as down.
    std::memset(static_cast<void*>(iface), 0, sizeof(*iface));
    adapter->FamilyRecord = iface;
    const HWA_STATUS status = InitializeVfSteps(adapter, iface, &location);
    if (status != HWA_SUCCESS) {
        // The device layer gives a failed adapter back without calling the family again: the record
        // and the parent go here.
        FreeVfResources(adapter);
    }
    return status;
}

// Looks the adapter up directly and not through VfOf, so an adapter that has no family record any
// more still gets its parent released.
HWA_STATUS _HwaTundroVirtReleaseAdapter(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_RELEASE, "_HwaTundroVirtReleaseAdapter: Begin ");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Only an adapter opened for transmit and receive is stopped. The stop and the 10 millisecond
    // pause come before FreeVfResources because that call frees the rings and buffers the queues
    // have been working with.
    if ((adapter->InitFlags & HWA_INIT_FLAG_TXRX) != 0 && adapter->FamilyRecord != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Stopping the adapter\n");
        (void)HwaStopAdapter(handle);
        HwaDelayMilliseconds(kReleaseSettleMs);
        adapter->Started = FALSE;
    }
    FreeVfResources(adapter);
    return HWA_SUCCESS;
}

// Gives the adapter the VF's own operations, then the data path shared with the physical function,
// then the VF variants of single ring steps. Some entries are the physical function's routines
// used unchanged, such as the link settings and the maximum packet size.
void _HwaTundroVirtInitializeFunctionTable(HWA_ADAPTER_HANDLE handle, u32 ignored) {
    (void)ignored;
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return;
    }
    HWA_PARTIAL_TABLE_BEGIN
    static constexpr HWA_ADAPTER_FUNCTIONS kVfOperations = {
        .InitializeAdapter = _HwaTundroVirtInitializeAdapter,
        .ReleaseAdapter = _HwaTundroVirtReleaseAdapter,
        .StartAdapter = _HwaTundroVirtStartAdapter,
        .StopAdapter = _HwaTundroVirtStopAdapter,
        .ResetAdapter = _HwaTundroVirtResetAdapter,
        .GetRegisterSetAddress = _HwaTundroGetRegisterSetAddress,
        .ReadMacRegister32 = _HwaTundroVirtReadMacRegister32,
        .WriteMacRegister32 = _HwaTundroVirtWriteMacRegister32,
        .SetTransmitUnit = _HwaTundroVirtSetTransmitUnit,
        .SetReceiveUnit = _HwaTundroVirtSetReceiveUnit,
        .SetInterrupts = _HwaTundroVirtSetInterrupts,
        .GetTransmitResourceCountOnQueue = _HwaGenericGetTransmitResourceCountOnQueue,
        .SetRxDescriptorType = _HwaTundroVirtSetRxDescriptorType,
        .SetTxDescriptorType = _HwaTundroVirtSetTxDescriptorType,
        .ResetLink = _HwaTundroVirtResetLink,
        .GetLinkState = _HwaTundroVirtGetLinkState,
        .GetLinkSettings = _HwaTundroGetLinkSettings,
        .GetLinkCapabilities = _HwaTundroVirtGetLinkCapabilities,
        .HasLinkStatusChanged = _HwaTundroVirtHasLinkStatusChanged,
        .ReadAdapterMacAddress = _HwaTundroVirtReadAdapterMacAddress,
        .GetAdapterStatistics = _HwaTundroVirtGetAdapterStatistics,
        .UpdateTotalPacketCounts = _HwaTundroVirtUpdateTotalPacketCounts,
        .GetMediaType = _HwaTundroVirtGetMediaType,
        .SetCurrentTxQueue = _HwaTundroVirtSetCurrentTxQueue,
        .SetCurrentRxQueue = _HwaTundroVirtSetCurrentRxQueue,
        .IsQueueEnabled = _HwaTundroVirtIsQueueEnabled,
        .InitializeFunctionTable = _HwaTundroVirtInitializeFunctionTable,
        .UpdateMaxPacketSize = _HwaTundroUpdateMaxPacketSize,
        .UpdateOffloadCapabilities = _HwaTundroVirtUpdateOffloadCapabilities,
        .SendMailboxMessage = _HwaTundroVirtSendMailboxMessage,
        .ReceiveMailboxMessage = _HwaTundroVirtReceiveMailboxMessage,
        .GetModuleNumber = _HwaTundroVirtGetModuleNumber,
    };
    HWA_PARTIAL_TABLE_END
    _HwaApplyOperationRecord(&adapter->Functions, &kVfOperations);
    // The family's queue records, rings and packets serve a VF as they serve a PF.
    _HwaTundroApplyDataPathOperations(&adapter->Functions);
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    // These hooks live in the family record, not in the function table, so they can be set only
    // once the record is attached. InitializeVfSteps calls this function after that point. The
    // function is also a table entry itself and can then be called without a record.
    if (iface != NULL) {
        iface->path_ops.VirtSetupRxRing = _HwaTundroVirtSetupRxRing;
        iface->path_ops.VirtSetupTxRing = _HwaTundroVirtSetupTxRing;
        iface->path_ops.VirtReturnRxDescriptor = _HwaTundroVirtReturnRxDescriptor;
        iface->path_ops.VirtWriteMacRegister32 = _HwaTundroVirtWriteMacRegister32;
    }
}

// ---- start, stop and reset
// ---------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroVirtStartAdapter(HWA_ADAPTER_HANDLE handle) {
    if (VfOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The start sequence itself belongs to _HwaVirtStartAdapter; this table supplies the steps for
    // this family. The two lambdas capture nothing, so they convert to plain function pointers,
    // and they fix the queue and size arguments that the step signature has no room for.
    static constexpr HWA_VIRT_START_STEPS kSteps = {
        .Name = "_HwaTundroVirtStartAdapter",
        .InitHardware = _HwaTundroVirtInitHardware,
        .EnableOnParent = EnableOnParent,
        .AllocateTransmitResources =
            [](HWA_ADAPTER_HANDLE h) { return _HwaTundroAllocateTransmitResources(h, kAllQueues, 0); },
        .AllocateReceiveResources =
            [](HWA_ADAPTER_HANDLE h) { return _HwaTundroAllocateReceiveResources(h, kAllQueues, 0); },
        .SetupRings = _HwaTundroVirtSetupRings,
        .RingsFailed = " setup TX and RX resources\n",
        .SetReceiveDefaults = _HwaTundroVirtSetRxQueueDefaults,
    };
    return _HwaVirtStartAdapter(handle, &kSteps);
}

// Brings the VF up once per start: it takes the address the parent holds for this VF, resets the
// VF and asks the PF for an address, then clears the transmit bookkeeping and runs the shared
// code's hardware start. `Started` is set at the very end, so a reset that fails leaves it clear
// and a later start goes through all the steps again.
BOOLEAN _HwaTundroVirtInitHardware(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_START_STOP_RESET,
                        "Entering _HwaTundroVirtInitHardware\n");
    if (adapter->Started) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                            "Initialization skipped because NIC is already initialized.\n");
        return TRUE;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    tundro_hw* hw = &iface->hw;
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Reading MAC Address from shared code\n");
    (void)_HwaTundroVirtReadAdapterMacAddress(adapter, hw->mac.perm_addr);
    // A PF driver that does not answer the handshake leaves the VF its own address; a reset that never
    // ends leaves a VF nothing can run on, which the start must not report as started.
    if (_HwaTundroVirtReadMacAddressFromPf(adapter) == HWA_ADAPTER_RESET_FAILED) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "The virtual function's reset did not end.\n");
        return FALSE;
    }
    HwaDelayMilliseconds(kMacReadSettleMs);
    (void)_HwaTundroResetTransmitBookkeeping(adapter);
    // `depth` links the push to the pop below. The two calls have to stay paired around
    // tundro_init_hw, or the changed debug mask would outlive it.
    u32 depth = 0;
    (void)HwaPushDebugMaskIfEnabled(HWA_DEBUG_START_STOP_RESET, HWA_DEBUG_SHARED_CODE, &depth, TRUE);
    (void)tundro_init_hw(hw);
    (void)HwaPopDebugMaskIfEnabled(HWA_DEBUG_START_STOP_RESET, depth);
    adapter->Started = TRUE;
    return TRUE;
}

// Resets the VF and then asks the PF's driver for its address over the mailbox: one word goes out
// and four are read back. The result tells two kinds of failure apart: HWA_ADAPTER_RESET_FAILED
// when the reset did not end, and HWA_INVALID_MAC_REGISTER when the answer was missing or
// unusable.
HWA_STATUS _HwaTundroVirtReadMacAddressFromPf(HWA_ADAPTER_STRUCTURE* adapter) {
    tundro_hw* hw = &_HwaTundroGetInterface(adapter)->hw;
    (void)tundro_stop_adapter(hw);
    (void)_HwaModifyMacReg(adapter, TUNDRO_VFCTRL, 0, TUNDRO_VFCTRL_RESET);
    (void)_HwaReadMacReg(adapter, TUNDRO_VFSTATUS);
    HwaDelayMicroseconds(1);
    u32 waits = 0;
    // HWA_SUCCESS from the check means that a reset bit was seen, not that the reset is over. The
    // loop goes on while such a bit shows and ends at the first poll without one.
    while (_HwaTundroVirtCheckResetDone(adapter) == HWA_SUCCESS && waits < kResetPolls) {
        HwaDelayMicroseconds(kResetPollUs);
        waits++;
    }
    if (waits >= kResetPolls) {
        return HWA_ADAPTER_RESET_FAILED;
    }
    hw->mbx.timeout = kResetMailboxTimeout;
    // The array serves as request and reply. If the read leaves it untouched, the first word is
    // still the bare request without the acknowledge bit, and the comparison below refuses it.
    u32 message[kResetReplyWords] = {TUNDRO_VFMSG_RESET, 0, 0, 0};
    (void)tundro_write_posted_mbx(hw, message, 1, 0);
    HwaDelayMilliseconds(kResetReplyWaitMs);
    (void)tundro_read_posted_mbx(hw, message, kResetReplyWords, 0);
    if (message[0] != kResetAccepted) {
        return HWA_INVALID_MAC_REGISTER;
    }
    // The PF's driver hands the address out: a zero or group address is refused, the last one kept.
    u8 address[sizeof(hw->mac.perm_addr)] = {};
    // Words 1 and 2 of the reply hold the address in their first six bytes, and word 3 the
    // multicast filter type. On a little-endian host, 0x44332211 followed by 0x00006655 gives
    // 11:22:33:44:55:66. The local copy lets the address be checked before anything in the
    // hardware record changes.
    std::memcpy(address, reinterpret_cast<const u8*>(message) + 4, sizeof(address));
    if (tundro_validate_mac_addr(address) != TUNDRO_SUCCESS) {
        return HWA_INVALID_MAC_REGISTER;
    }
    std::memcpy(hw->mac.perm_addr, address, sizeof(hw->mac.perm_addr));
    hw->mac.mc_filter_type = message[3];
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroVirtCheckResetDone(HWA_ADAPTER_STRUCTURE* adapter) {
    tundro_hw* hw = &_HwaTundroGetInterface(adapter)->hw;
    // Reset bits count whether they show in the register now or were saved in v2p_mailbox by an
    // earlier read.
    const u32 value = _HwaReadMacReg(adapter, TUNDRO_VFMAILBOX) | hw->mbx.v2p_mailbox;
    // The bits of this mask are saved so that those taken by this read can still be found by other
    // mailbox code. The two reset bits are removed again below, which makes the next call depend
    // on a new read for them.
    hw->mbx.v2p_mailbox |= value & TUNDRO_VFMAILBOX_R2C_BITS;
    // In this function the value stands for no reset bit seen; it says nothing about the handle.
    // The caller compares only with HWA_SUCCESS.
    HWA_STATUS status = HWA_ADAPTER_HANDLE_INVALID;
    if ((value & (TUNDRO_VFMAILBOX_RSTI | TUNDRO_VFMAILBOX_RSTD)) != 0) {
        hw->mbx.stats.rsts++;
        status = HWA_SUCCESS;
    }
    hw->mbx.v2p_mailbox &= ~(TUNDRO_VFMAILBOX_RSTI | TUNDRO_VFMAILBOX_RSTD);
    return status;
}

HWA_STATUS _HwaTundroVirtStopAdapter(HWA_ADAPTER_HANDLE handle) {
    if (VfOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return _HwaVirtStopAdapter(handle, "_HwaTundroVirtStopAdapter");
}

HWA_STATUS _HwaTundroVirtResetAdapter(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = VfOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)HwaStopAdapter(handle);
    // The flag must be cleared before the start: _HwaTundroVirtInitHardware returns at once while
    // it is set, and the VF would come back without its reset and its address exchange.
    adapter->Started = FALSE;
    return HwaStartAdapter(handle);
}

// ---- registers, link and the small answers
// ----------------------------------------------------------------------

HWA_STATUS _HwaTundroVirtReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    HWA_ADAPTER_STRUCTURE* adapter = VfOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The VF's offset is translated to the place where the parent's window shows this VF's copy of
    // the register, and the parent does the access. Offsets outside the VF's own registers are not
    // moved, so callers that compute an offset from a queue number have to check the queue first.
    return HwaReadMacRegister32(ParentOf(adapter), tundro_translate_vf_register(offset, VfIndexOf(adapter)),
                                value);
}

HWA_STATUS _HwaTundroVirtWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    HWA_ADAPTER_STRUCTURE* adapter = VfOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The same translation as for reads. This function is also installed as a hook in path_ops, so
    // that data-path writes for a VF can take this route.
    return HwaWriteMacRegister32(ParentOf(adapter), tundro_translate_vf_register(offset, VfIndexOf(adapter)),
                                 value);
}

HWA_STATUS _HwaTundroVirtSetInterrupts(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    return _HwaVirtSetInterrupts(handle, enable);
}

HWA_STATUS _HwaTundroVirtGetLinkCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities) {
    if (VfOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return _HwaVirtGetLinkCapabilities(handle, capabilities);
}

HWA_STATUS _HwaTundroVirtResetLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings,
                                   HWA_LINK_STATE* state) {
    if (VfOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return _HwaVirtResetLink(handle, settings, state);
}

// Only two speeds are told apart: without the 10G bit the result is the 1G code. That also holds
// while the link is down, so a register of 0 gives `up` FALSE with speed 0x20, and the speed means
// something only when `up` is TRUE.
void _HwaTundroVirtGetLinkStatus(HWA_ADAPTER_STRUCTURE* adapter, u32* speed, BOOLEAN* up) {
    const u32 links = _HwaReadMacReg(adapter, TUNDRO_VFLINKS);
    *up = (links & TUNDRO_VFLINKS_UP) != 0 ? TRUE : FALSE;
    *speed = (links & TUNDRO_VFLINKS_10G) != 0 ? kLinkSpeed10G : kLinkSpeed1G;
}

HWA_STATUS _HwaTundroVirtGetLinkState(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state) {
    HWA_ADAPTER_STRUCTURE* adapter = VfOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (state == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 speed = 0;
    BOOLEAN up = FALSE;
    _HwaTundroVirtGetLinkStatus(adapter, &speed, &up);
    state->LinkEstablished = up;
    state->LinkSpeedDuplex = speed;
    state->MediaPresent = up;
    state->MediaType = kVfMediaType;
    return HWA_SUCCESS;
}

BOOLEAN _HwaTundroVirtHasLinkStatusChanged(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = VfOf(handle);
    if (adapter == NULL) {
        return FALSE;
    }
    // Each VF adapter remembers the state it last reported, so that two VFs do not take each other's
    // change away.
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    const u8 state = (_HwaReadMacReg(adapter, TUNDRO_LINKS) & TUNDRO_LINKS_VF_STATE) != 0 ? 1 : 0;
    // Asking takes the change away: a second call without a new transition returns FALSE. The
    // remembered state starts at 0, so a VF whose link is already up reports a change on its first
    // call.
    const BOOLEAN changed = state != iface->vf_link_state ? TRUE : FALSE;
    iface->vf_link_state = state;
    return changed;
}

HWA_STATUS _HwaTundroVirtReadAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u8* address) {
    HWA_ADAPTER_STRUCTURE* adapter = VfOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // A NULL address is accepted and still returns success, with nothing read. The entry is the
    // VF's index plus 1, matching the layout ProgramPfForVfs writes.
    if (address != NULL) {
        (void)HwaGetReceiveAddress(ParentOf(adapter), VfIndexOf(adapter) + 1, address, NULL, NULL);
    }
    return HWA_SUCCESS;
}

void _HwaTundroAccumulateCounter(u64* counter, u32 value, u32* wraps) {
    _HwaVirtExtendCounter(counter, value, wraps);
}

HWA_STATUS _HwaTundroVirtUpdateTotalPacketCounts(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit,
                                                 BOOLEAN receive) {
    HWA_ADAPTER_STRUCTURE* adapter = VfOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (transmit) {
        // The register delivers 32 bits and the statistics counter has 64. Transmit and receive
        // each keep their own wrap word in the adapter, so the two directions can be updated
        // separately and in any order.
        _HwaTundroAccumulateCounter(&iface->statistics[HWA_TUNDRO_STAT_TOTAL_TX_PACKETS],
                                    _HwaReadMacReg(adapter, TUNDRO_VFGPTC),
                                    &adapter->VirtualCounterWraps[HWA_TUNDRO_WRAPS_TOTAL_TX]);
    }
    if (receive) {
        _HwaTundroAccumulateCounter(&iface->statistics[HWA_TUNDRO_STAT_TOTAL_RX_PACKETS],
                                    _HwaReadMacReg(adapter, TUNDRO_VFGPRC),
                                    &adapter->VirtualCounterWraps[HWA_TUNDRO_WRAPS_TOTAL_RX]);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroVirtGetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length) {
    HWA_ADAPTER_STRUCTURE* adapter = VfOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    iface->statistics[HWA_TUNDRO_STAT_TOTAL_TX_PACKETS] = iface->statistics[HWA_TUNDRO_STAT_GOOD_TX_PACKETS];
    iface->statistics[HWA_TUNDRO_STAT_TOTAL_RX_PACKETS] = iface->statistics[HWA_TUNDRO_STAT_GOOD_RX_PACKETS];
    if (buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // A longer buffer is accepted, but only the first HWA_TUNDRO_STATISTICS_BYTES of it are
    // written. A shorter one gets nothing, not even a partial copy.
    if (length < HWA_TUNDRO_STATISTICS_BYTES) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    std::memcpy(buffer, iface->statistics, HWA_TUNDRO_STATISTICS_BYTES);
    return HWA_SUCCESS;
}

u32 _HwaTundroVirtGetMediaType(HWA_ADAPTER_HANDLE handle) {
    return VfOf(handle) != NULL ? _HwaVirtGetMediaType(handle) : 0;
}

HWA_STATUS _HwaTundroVirtUpdateOffloadCapabilities(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = VfOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    adapter->OffloadCapabilities = HWA_TUNDRO_VF_OFFLOADS;
    return HWA_SUCCESS;
}

u32 _HwaTundroVirtGetModuleNumber(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_TUNDRO_MODULE;
}

// ---- queues and units
// -------------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroVirtSetTxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type) {
    HWA_ADAPTER_STRUCTURE* adapter = VfOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    type = _HwaVirtAdvancedDescriptorType("_HwaTundroVirtSetTxDescriptorType", type, kAdvancedDescriptors);
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    // For transmit only the queue records change and no register is written here. The NULL test in
    // the loop condition makes the call succeed without effect while no records exist.
    for (u32 q = 0; iface->tx_queues != NULL && q < iface->tx_queue_count; q++) {
        if (iface->tx_queues[q].descriptor_type != type) {
            iface->tx_queues[q].descriptor_type = type;
            HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Setting TX descriptor type %d\n",
                                static_cast<int>(type));
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroVirtSetRxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type) {
    HWA_ADAPTER_STRUCTURE* adapter = VfOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    type = _HwaVirtAdvancedDescriptorType("_HwaTundroVirtSetRxDescriptorType", type, kAdvancedDescriptors);
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    const u32 current = iface->current_rx_queue;
    for (u32 q = 0; iface->rx_queues != NULL && q < iface->rx_queue_count; q++) {
        if (iface->rx_queues[q].descriptor_type != type) {
            iface->rx_queues[q].descriptor_type = type;
            // A receive queue's type is also held in its SRRCTL register, so a queue that already
            // has a ring is programmed again. One without a ring needs no write yet, because
            // _HwaTundroVirtSetupRxRing programs the register when the ring is set up.
            if (iface->rx_queues[q].descriptor_ring != NULL) {
                (void)_HwaTundroVirtSetRxQueueDefaults(adapter, q);
            }
        }
    }
    if (iface->current_rx_queue != current) {
        (void)HwaSetCurrentRxQueue(handle, current);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroVirtSetTransmitUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = VfOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (enable) {
        (void)_HwaModifyMacReg(ParentOf(adapter), TUNDRO_MDD_ENABLE_TX, 0, TUNDRO_DMATXCTL_TE);
        // The parent's transmit DMA switch is set first. Only queue 0 is enabled here; other
        // queues are enabled when _HwaTundroVirtSetCurrentTxQueue selects them.
        if (!VfEnableQueue(adapter, TUNDRO_VFTXDCTL(0))) {
            HwaMaskedDebugPrint(HWA_DEBUG_QUEUES, "Unable to Set Transmit Path\n");
        }
        return HWA_SUCCESS;
    }
    // Turning transmit off clears the enable bit of this VF's queues and nothing else. The
    // parent's DMA switch stays on because the whole device uses it, and clearing it would stop
    // the other VFs.
    const u32 queues = HwaGetTransmitQueueCount(handle);
    for (u32 q = 0; q < queues; q++) {
        if (HwaIsQueueEnabled(handle, q, TRUE)) {
            (void)_HwaModifyMacReg(adapter, TUNDRO_VFTXDCTL(q), TUNDRO_VFXDCTL_ENABLE, 0);
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroVirtSetReceiveUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = VfOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!enable) {
        // As with transmit, switching off touches the VF's own queues and leaves the parent's
        // receive switches alone, since other functions depend on them.
        const u32 queues = HwaGetReceiveQueueCount(handle);
        for (u32 q = 0; q < queues; q++) {
            (void)_HwaModifyMacReg(adapter, TUNDRO_VFRXDCTL(q), TUNDRO_VFXDCTL_ENABLE, 0);
        }
        return HWA_SUCCESS;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    const HWA_ADAPTER_HANDLE parent = ParentOf(adapter);
    const u32 q = iface->current_rx_queue;
    const u32 rxctrl = _HwaReadMacReg(parent, TUNDRO_RXCTRL);
    EnableOnParent(adapter);
    (void)VfEnableQueue(adapter, TUNDRO_VFRXDCTL(q));
    if (iface->rx_queues != NULL && q < iface->rx_queue_count) {
        // The tail is set to the last descriptor, which hands the device all but one: 512
        // descriptors give a tail of 511. One is held back because equal head and tail mean an
        // empty ring. The write follows the wait for the queue's enable bit.
        _HwaWriteMacReg(adapter, TUNDRO_VFRDT(q), iface->rx_queues[q].descriptor_count - 1);
    }
    // The parent's receive switch is shared, so it is written only if it was off when read above.
    // A device that is already receiving sees no write.
    if ((rxctrl & TUNDRO_RXCTRL_RXEN) == 0) {
        _HwaWriteMacReg(parent, TUNDRO_RXCTRL, rxctrl | TUNDRO_RXCTRL_RXEN);
    }
    // The receive DMA's pool switch: written only when it is not on yet.
    const u32 rdrxctl = _HwaReadMacReg(parent, TUNDRO_MDD_ENABLE_RX);
    if ((rdrxctl & TUNDRO_RDRXCTL_VF_POOLS) == 0) {
        _HwaWriteMacReg(parent, TUNDRO_MDD_ENABLE_RX, rdrxctl | TUNDRO_RDRXCTL_VF_POOLS);
    }
    return HWA_SUCCESS;
}

BOOLEAN _HwaTundroVirtIsQueueEnabled(HWA_ADAPTER_HANDLE handle, u32 queue, BOOLEAN transmit) {
    HWA_ADAPTER_STRUCTURE* adapter = VfOf(handle);
    if (adapter == NULL) {
        return FALSE;
    }
    // Past the VF's own queues an offset is not translated and would read the PF's registers.
    const HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (queue >= (transmit ? iface->tx_queue_count : iface->rx_queue_count)) {
        return FALSE;
    }
    const u32 offset = transmit ? TUNDRO_VFTXDCTL(queue) : TUNDRO_VFRXDCTL(queue);
    return (_HwaReadMacReg(adapter, offset) & TUNDRO_VFXDCTL_ENABLE) != 0 ? TRUE : FALSE;
}

// Programs how the device fills a queue's receive buffers, in the VF's SRRCTL, and what the parent
// lets into the VF's pool, in VMOLR. It runs for each ring set up and again when the descriptor
// type changes, so it has to give the same result when repeated.
HWA_STATUS _HwaTundroVirtSetRxQueueDefaults(HWA_ADAPTER_STRUCTURE* adapter, u32 queue) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (iface == NULL || queue >= iface->rx_queue_count) {
        return HWA_PARAMETER_INVALID;
    }
    u32 size = HwaGetMaxContiguousMemorySize();
    size = size < kMaxVfBufferBytes ? size : kMaxVfBufferBytes;
    // A contiguous size of 65536 is first capped to 16384 and passes as 16 kilobytes. A size of
    // 10000 is no multiple of 1024 and is replaced by 2048, which is programmed as 2.
    if (size % kKilobyte != 0) {
        size = kFallbackBufferBytes;
    }
    const u32 type = iface->rx_queues != NULL && queue < iface->rx_queue_count
                         ? iface->rx_queues[queue].descriptor_type
                         : kAdvancedDescriptors;
    u32 value = _HwaReadMacReg(adapter, TUNDRO_VFSRRCTL(queue));
    value = (value & ~TUNDRO_SRRCTL_BSIZEPKT_MASK) | size / kKilobyte;
    // The header size, descriptor type and split fields are all cleared before the type goes in,
    // so nothing of an earlier setting mixes with it. The other bits of the register keep the
    // values that were read.
    value &= ~(TUNDRO_SRRCTL_BSIZEHDR_MASK | TUNDRO_SRRCTL_DESCTYPE_MASK | TUNDRO_SRRCTL_SPLIT_MASK);
    value |= type << TUNDRO_SRRCTL_DESCTYPE_SHIFT;
    _HwaWriteMacReg(adapter, TUNDRO_VFSRRCTL(queue), value);
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Wrote 0x%08x to the VF SRRCTL%d\n", value,
                        static_cast<int>(queue));
    const HWA_ADAPTER_HANDLE parent = ParentOf(adapter);
    // VMOLR is a register of the parent with one copy per pool, and the VF's index is its pool
    // number. The defaults are ORed in, so switches already set for this pool remain.
    const u32 vmolr = _HwaReadMacReg(parent, TUNDRO_VMOLR(VfIndexOf(adapter))) | TUNDRO_VMOLR_RX_DEFAULTS;
    _HwaWriteMacReg(parent, TUNDRO_VMOLR(VfIndexOf(adapter)), vmolr);
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Wrote 0x%08x to the VMOLR\n", vmolr);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroVirtSetupRings(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    for (u32 q = 0; iface->tx_queues != NULL && q < iface->tx_queue_count; q++) {
        // Every start puts all queues back to advanced descriptors, whatever type was chosen for
        // them before.
        iface->tx_queues[q].descriptor_type = kAdvancedDescriptors;
    }
    for (u32 q = 0; iface->rx_queues != NULL && q < iface->rx_queue_count; q++) {
        iface->rx_queues[q].descriptor_type = kAdvancedDescriptors;
    }
    return _HwaTundroSetupTransmitAndReceiveRings(adapter);
}

HWA_STATUS _HwaTundroVirtSetCurrentTxQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_ADAPTER_STRUCTURE* adapter = VfOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (iface->tx_queues == NULL || queue >= iface->tx_queue_count) {
        return HWA_PARAMETER_INVALID;
    }
    iface->current_tx_queue = queue;
    HWA_STATUS status = HWA_SUCCESS;
    HWA_TUNDRO_TX_QUEUE* record = &iface->tx_queues[queue];
    if (record->descriptor_ring == NULL) {
        // A queue can be selected before it has a ring, and the ring is then made here. The reset
        // that follows is limited to a ring just allocated: an existing one keeps its descriptors
        // and its position, so packets waiting in it are not disturbed by selecting the queue.
        status = HwaTundroAllocateTransmitResources(adapter, -1, 0, record);
        if (status == HWA_SUCCESS) {
            (void)_HwaTundroResetTransmitRing(adapter, record, queue);
        }
    }
    if (!HwaIsQueueEnabled(handle, queue, TRUE)) {
        (void)_HwaModifyMacReg(adapter, TUNDRO_VFTXDCTL(queue), 0, TUNDRO_VFXDCTL_ENABLE);
    }
    return status;
}

HWA_STATUS _HwaTundroVirtSetCurrentRxQueue(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_ADAPTER_STRUCTURE* adapter = VfOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (iface->rx_queues == NULL || queue >= iface->rx_queue_count) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    iface->current_rx_queue = queue;
    if (iface->rx_queues[queue].descriptor_ring != NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The allocation has to succeed before the ring setup, which writes the physical address of
    // each buffer into the descriptors.
    const HWA_STATUS status = HwaTundroAllocateReceiveResources(adapter, -1, 0, queue);
    if (status == HWA_SUCCESS) {
        _HwaTundroVirtSetupRxRing(adapter, queue);
    }
    return status;
}

// ---- the ring steps of the data path
// ----------------------------------------------------------------------------

void _HwaTundroVirtSetupRxRing(HWA_ADAPTER_HANDLE handle, u32 queue) {
    HWA_ADAPTER_STRUCTURE* adapter = VfOf(handle);
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    if (iface == NULL || iface->rx_queues == NULL || queue >= iface->rx_queue_count) {
        return;
    }
    HWA_TUNDRO_RX_QUEUE* record = &iface->rx_queues[queue];
    // The record keeps the VF's register offsets, so code that works from the record reaches this
    // VF's head and tail and not those of the physical function.
    record->tail_register = TUNDRO_VFRDT(queue);
    record->head_register = TUNDRO_VFRDH(queue);
    record->next_to_clean = 0;
    record->descriptor_type = kAdvancedDescriptors;
    if (record->descriptor_ring == NULL || record->buffer_physical == NULL) {
        return;
    }
    for (u32 i = 0; i < record->descriptor_count; i++) {
        // Both quadwords of the descriptor get the physical address of the same buffer, so each
        // descriptor owns exactly one buffer.
        u64 descriptor[2] = {record->buffer_physical[i], record->buffer_physical[i]};
        (void)HwaUtoKMemcpy(_HwaTundroDescriptorAt(record->descriptor_ring, i), descriptor,
                            sizeof(descriptor));
        // The copy is optional. Where there is one, it is cleared along with the ring, so that
        // nothing from an earlier packet can be taken for a new one.
        if (record->descriptor_copy != NULL) {
            std::memset(static_cast<u8*>(record->descriptor_copy) + i * HWA_TUNDRO_DESCRIPTOR_BYTES, 0,
                        HWA_TUNDRO_DESCRIPTOR_BYTES);
        }
    }
    (void)VfEnableQueue(adapter, TUNDRO_VFRXDCTL(queue));
    (void)_HwaTundroVirtSetRxQueueDefaults(adapter, queue);
    // The 64-bit ring address is split over two registers: 0x123456000 becomes 0x23456000 here and
    // 0x1 in the next write. The length register takes bytes, so 512 descriptors of 16 bytes are
    // written as 8192.
    _HwaWriteMacReg(adapter, TUNDRO_VFRDBAL(queue), static_cast<u32>(record->descriptor_ring_physical));
    _HwaWriteMacReg(adapter, TUNDRO_VFRDBAH(queue), static_cast<u32>(record->descriptor_ring_physical >> 32));
    _HwaWriteMacReg(adapter, TUNDRO_VFRDLEN(queue), record->descriptor_count * HWA_TUNDRO_DESCRIPTOR_BYTES);
    _HwaWriteMacReg(adapter, TUNDRO_VFRDH(queue), 0);
    // Head 0 and tail count - 1 give the device every descriptor but the last one, so a full ring
    // is not mistaken for an empty one.
    _HwaWriteMacReg(adapter, TUNDRO_VFRDT(queue), record->descriptor_count - 1);
    record->next_to_clean = 0;
}

// Programs a transmit ring from its record: address, length in bytes, head and tail, and head
// write-back if the adapter counts by it. The ring memory must already exist, because its physical
// address is used without a further test.
void _HwaTundroVirtSetupTxRing(HWA_ADAPTER_HANDLE handle, HWA_TUNDRO_TX_QUEUE* record, u32 queue) {
    HWA_ADAPTER_STRUCTURE* adapter = VfOf(handle);
    if (adapter == NULL || record == NULL || queue >= _HwaTundroGetInterface(adapter)->tx_queue_count) {
        return;
    }
    _HwaWriteMacReg(adapter, TUNDRO_VFTDBAL(queue), static_cast<u32>(record->descriptor_ring_physical));
    _HwaWriteMacReg(adapter, TUNDRO_VFTDBAH(queue), static_cast<u32>(record->descriptor_ring_physical >> 32));
    _HwaWriteMacReg(adapter, TUNDRO_VFTDLEN(queue), record->descriptor_count * HWA_TUNDRO_DESCRIPTOR_BYTES);
    record->head_register = TUNDRO_VFTDH(queue);
    record->tail_register = TUNDRO_VFTDT(queue);
    // Head and tail start equal, which means an empty ring: unlike on the receive side, the device
    // has nothing to work on until a packet moves the tail.
    _HwaWriteMacReg(adapter, record->head_register, 0);
    _HwaWriteMacReg(adapter, record->tail_register, 0);
    if (HwaGetResourceCalculationMethod(handle, TRUE) == HWA_TUNDRO_RESOURCE_HEAD_WRITEBACK) {
        HwaMaskedDebugPrint(HWA_DEBUG_QUEUES, "Turning on head write-back feature.\n");
        // The enable flag shares the register with the low half of the address, so the write-back
        // word must lie at an address whose flag bits are zero. Once enabled, the device stores
        // its head index in that memory, where free descriptors can be counted without reading the
        // register.
        const u32 low = static_cast<u32>(record->head_writeback_physical) | TUNDRO_TDWBAL_ENABLE;
        const u32 high = static_cast<u32>(record->head_writeback_physical >> 32);
        _HwaWriteMacReg(adapter, TUNDRO_VFTDWBAL(queue), low);
        _HwaWriteMacReg(adapter, TUNDRO_VFTDWBAH(queue), high);
        HwaMaskedDebugPrint(HWA_DEBUG_QUEUES, "Wrote 0x%08X'0x%08X to VFTDWBAH'VFTDWBAL \n", low, high);
    }
}

void _HwaTundroVirtReturnRxDescriptor(HWA_ADAPTER_HANDLE handle, u32 queue, u32 index) {
    // The descriptor goes back as on the physical function: the VF's tail is its own register.
    _HwaTundroReturnReceiveDescriptor(VfOf(handle), queue, index);
}

// ---- the mailbox
// ----------------------------------------------------------------------------------------------

namespace {

// Adapts the shared code's check to the callback form _HwaVirtPollMailbox takes: the hardware
// record arrives as a plain pointer, and the shared code's success value becomes TRUE.
BOOLEAN AckSeen(void* hw) {
    return tundro_check_for_ack(static_cast<tundro_hw*>(hw), 0) == TUNDRO_SUCCESS ? TRUE : FALSE;
}

BOOLEAN MessageSeen(void* hw) {
    return tundro_check_for_msg(static_cast<tundro_hw*>(hw), 0) == TUNDRO_SUCCESS ? TRUE : FALSE;
}

} // namespace

HWA_STATUS _HwaTundroVirtSendMailboxMessage(HWA_ADAPTER_HANDLE handle, void* message) {
    HWA_ADAPTER_STRUCTURE* adapter = VfOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (message == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    tundro_hw* hw = &_HwaTundroGetInterface(adapter)->hw;
    u32 dwords[TUNDRO_MBX_SIZE] = {};
    // Splits the caller's record into its head, which gives the size, and the data words. The
    // array has the full mailbox size and starts zeroed, so words the record does not supply are
    // 0.
    const HWA_TUNDRO_MAILBOX_HEAD head = _HwaTundroTakeMailboxRecord(message, dwords);
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "VF Sending Msg: Size = %d\t Data = %8.8x\n",
                        static_cast<int>(head.size), dwords[0]);
    const s32 written = tundro_write_mbx(hw, dwords, head.size, 0);
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Waiting for ACK\n");
    // The acknowledgement is polled only if the write succeeded, so a failed write returns at
    // once. Both cases come back as HWA_TIMEOUT_ERROR, and the caller can't tell them apart.
    const HWA_STATUS status =
        written == TUNDRO_SUCCESS && _HwaVirtPollMailbox(AckSeen, hw, kAckPolls, kAckPollMs)
            ? HWA_SUCCESS
            : HWA_TIMEOUT_ERROR;
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "Status = %8.8x\n", status);
    return status;
}

HWA_STATUS _HwaTundroVirtReceiveMailboxMessage(HWA_ADAPTER_HANDLE handle, void* message) {
    HWA_ADAPTER_STRUCTURE* adapter = VfOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (message == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    tundro_hw* hw = &_HwaTundroGetInterface(adapter)->hw;
    HwaMaskedDebugPrint(HWA_DEBUG_DIAGNOSTICS, "VF Receiving Message\n");
    // On a timeout the caller's record has not been touched, and the call can be repeated with the
    // same record.
    if (!_HwaVirtPollMailbox(MessageSeen, hw, kMessagePolls, kMessagePollMs)) {
        return HWA_TIMEOUT_ERROR;
    }
    HWA_TUNDRO_MAILBOX_HEAD head;
    // The record works in both directions: the caller sets the wanted size in its head before the
    // call, and the received words are placed into the same record afterwards.
    std::memcpy(&head, message, sizeof(head));
    u32 dwords[TUNDRO_MBX_SIZE] = {};
    // A message that was announced but could not be read is also reported as a timeout. The
    // caller's record is filled only after a successful read, so it never holds part of a message.
    if (tundro_read_mbx(hw, dwords, head.size, 0) != TUNDRO_SUCCESS) {
        return HWA_TIMEOUT_ERROR;
    }
    _HwaTundroFillMailboxRecord(message, head.size, dwords);
    return HWA_SUCCESS;
}
