// The virtual-function adapter: a g125 VF opened as an adapter of its own. It holds its parent PF open for
// its whole life, reaches its registers through its 16 KB window (warning about registers a VF does not
// own), asks the parent for link, capabilities, media and its address, talks to the PF through the
// mailbox and sends and receives on two queues with advanced descriptors through the module's queue code.
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "devicegen_virt.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_adapter.h"
#include "kelto_i.h"
#include "kelto_link.h"
#include "kelto_txrx.h"
#include "shared/vesk_api.h"
#include "shared/vesk_mbx.h"
#include "shared/vesk_regs.h"
#include "winhwbus_i.h"

namespace {

// Used both as the queue counts in the interface record and as the element count of the two queue
// arrays. The loops over TxQueueCount and RxQueueCount index those arrays, so counts and
// allocation have to change together.
constexpr u32 kVfQueues = 2;
constexpr u32 kVfMaxPacketSize = 9216;
constexpr u32 kVfOffloadCapabilities = 0x2055;
constexpr u32 kVfMsixVectorMask = 7;
// Reported as the table size and also used to unmap the MSI-X window. MapWindow maps that window
// with VESK_VF_WINDOW_BYTES, so the two constants must keep the same value, 0x4000 or 16 KB, or
// the unmapping length no longer fits the mapping.
constexpr u32 kVfMsixTableBytes = 0x4000;
constexpr u32 kAdvancedDescriptors = 1;
// Resources for every queue, each ring as large as the module makes it.
constexpr u32 kAll = 0xFFFFFFFFu;
constexpr u32 kHardwareSettleMs = 5;
constexpr u32 kReleaseSettleMs = 10;
// With a pause of 5 ms per check, 500 checks give the PF about 2.5 seconds to acknowledge a
// message.
constexpr u32 kAckChecks = 500;
constexpr u32 kAckPauseMs = 5;
// At 1 ms per check, a receive waits about half a second for a message, a good deal shorter than
// the wait for an acknowledgement.
constexpr u32 kMessageChecks = 501;
constexpr u32 kMessagePauseMs = 1;
constexpr u32 kSrrctlLargestBuffer = 0x4000;
constexpr u32 kSrrctlSmallBuffer = 0x800;
// Statistics record counters the VF fills (numbering of the module's 84 counters).
constexpr u32 kCounterRxPackets = 42;
constexpr u32 kCounterTxPackets = 43;
constexpr u32 kCounterRxOctets = 40;
constexpr u32 kCounterTxOctets = 41;
// The good-packet and octet counters from here on are copies that GetAdapterStatistics takes from
// the extended totals above; the multicast counter is the exception and is read straight from its
// register.
constexpr u32 kCounterGoodRx = 26;
constexpr u32 kCounterMulticastRx = 28;
constexpr u32 kCounterGoodTx = 29;
constexpr u32 kCounterOctetsRx = 30;
constexpr u32 kCounterOctetsTx = 31;
// Wrap counters of the adapter object, one per 32-bit VF statistics register.
constexpr u32 kWrapRxPackets = 0;
constexpr u32 kWrapTxPackets = 1;
constexpr u32 kWrapRxOctets = 2;
constexpr u32 kWrapTxOctets = 3;

// The registers a VF owns in its window: single offsets, then inclusive ranges.
constexpr u32 kAllowedRegisters[] = {
    0x0000, 0x0004, 0x0008, 0x0C40, 0x0F04, 0x0F10, 0x0F14, 0x0F18, 0x0F34, 0x0F3C, 0x0F40, 0x0F44, 0x0F48,
    0x0F50, 0x1048, 0x1520, 0x1524, 0x1528, 0x152C, 0x1530, 0x1580, 0x1680, 0x1684, 0x1688, 0x1700, 0x1740,
    0x24E8, 0x2828, 0x2830, 0x2928, 0x2930, 0x30E8, 0x34E8, 0x3828, 0x3838, 0x383C, 0x3928, 0x3938, 0x393C,
};
struct RegisterRange {
    u32 First;
    u32 Last;
};
constexpr RegisterRange kAllowedRanges[] = {
    {0x0800, 0x083F}, {0x2800, 0x2818}, {0x2900, 0x2918}, {0x3800, 0x3818}, {0x3900, 0x3918},
};
// An entry dropped or added by accident stops the build. Change the number along with the list.
static_assert(sizeof(kAllowedRegisters) / sizeof(kAllowedRegisters[0]) == 39, "39 single registers");

// Gives NULL when the adapter has no interface record, which is the state before initialisation
// and after FreeVfResources. Some callers use it before they test the adapter for NULL, so it
// depends on _HwaKeltoGetInterface accepting a null adapter.
vesk_hw* HwOf(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    return iface != NULL ? &iface->Hw : NULL;
}

// Worked out from the PCI location on each call, so it can be used before VirtualFunctionNumber
// has been filled in.
u32 VfIndexOf(const HWA_ADAPTER_STRUCTURE* adapter) {
    return _HwaKeltoVirtGetVfIndex(&adapter->Location);
}

// The VF's bit in the parent's per-VF enable registers; 0 for an index beyond them.
u32 VfBit(const HWA_ADAPTER_STRUCTURE* adapter) {
    // VF 3 gives 1 << 3 = 0x8. The limit also avoids a shift by 32 or more, which C++ leaves
    // undefined; with the result 0, the OR into a parent register changes no bit.
    const u32 index = VfIndexOf(adapter);
    return index < 32 ? 1u << index : 0;
}

// Queues are laid out in two banks with different strides. In the second bank the stride is
// multiplied by the full queue number, not by the number less the first bank's count, so bank1 has
// to be the address that queue 0 would have in that layout.
u32 VfQueueRegister(u32 bank0, u32 bank1, u32 queue) {
    return queue < VESK_QUEUE_BANK0_COUNT ? bank0 + VESK_QUEUE_BANK0_STRIDE * queue
                                          : bank1 + VESK_QUEUE_BANK1_STRIDE * queue;
}
u32 TxDescriptorControl(u32 queue) {
    return VfQueueRegister(VESK_TX_QUEUE_BANK0, VESK_TX_QUEUE_BANK1, queue) + VESK_QUEUE_DESC_CTRL;
}
u32 RxQueueRegister(u32 queue, u32 offset) {
    return VfQueueRegister(VESK_RX_QUEUE_BANK0, VESK_RX_QUEUE_BANK1, queue) + offset;
}

// The defaults go into the adapter's own LinkSettings first and from there into the shared code's
// structure, so both hold the same settings afterwards. Used at initialisation and again on each
// reset, which discards settings made in between.
void ApplyDefaultLinkSettings(HWA_ADAPTER_STRUCTURE* adapter, vesk_hw* hw) {
    _HwaKeltoGetDefaultLinkSettings(adapter, &adapter->LinkSettings);
    _HwaKeltoApplyLinkSettings(&adapter->LinkSettings, hw);
}

// The smaller of the largest contiguous memory block and the VF's limit: with 4096 contiguous
// bytes the result is 4096, with 65536 it is 9216.
u32 MaxPacketSize() {
    const u32 contiguous = HwaGetMaxContiguousMemorySize();
    return contiguous < kVfMaxPacketSize ? contiguous : kVfMaxPacketSize;
}

// Everything the initialisation built, in release order; also what a failed initialisation gives back,
// since the device layer does not call the family's release then.
void FreeVfResources(HWA_ADAPTER_STRUCTURE* adapter) {
    // The order matters: the ring resources are released while the queue records that describe
    // them still exist, the records go before the interface that points to them, and the interface
    // goes near the end. Pointers are cleared as they are freed, so a second call finds nothing
    // left to release.
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Freeing tx/rx resources\n");
    if (iface != NULL) {
        // Initialisation can fail before the queue arrays exist, so the ring release is skipped
        // for an array that was not allocated.
        if (iface->TxQueues != NULL) {
            (void)_HwaKeltoFreeTxResources(adapter);
        }
        if (iface->RxQueues != NULL) {
            (void)_HwaKeltoFreeRxResources(adapter);
        }
        HwaFreeMemory(iface->TxQueues, __FILE__, __LINE__);
        iface->TxQueues = NULL;
        HwaFreeMemory(iface->RxQueues, __FILE__, __LINE__);
        iface->RxQueues = NULL;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Unmapping registerset and flash\n");
    // The physical address is needed again for unmapping, which is why it is stored beside the
    // mapping.
    if (adapter->RegisterWindow != NULL) {
        (void)HwaUnmapAddress(adapter->RegisterWindow, adapter->RegisterWindowPhysical, VESK_VF_WINDOW_BYTES);
        adapter->RegisterWindow = NULL;
    }
    if (adapter->MsixWindow != NULL) {
        (void)HwaUnmapAddress(adapter->MsixWindow, adapter->MsixWindowPhysical, kVfMsixTableBytes);
        adapter->MsixWindow = NULL;
    }
    if (iface != NULL) {
        HwaFreeMemory(iface, __FILE__, __LINE__);
        // Clearing the record makes later lookups of the interface yield nothing instead of freed
        // memory. Code that runs after this point must not use the hw pointer, since the shared
        // code's structure lies inside the interface.
        adapter->FamilyRecord = NULL;
    }
    if (adapter->FamilyPointer != NULL) {
        HwaFreeMemory(adapter->FamilyPointer, __FILE__, __LINE__);
        adapter->FamilyPointer = NULL;
    }
}

// Maps one window of VESK_VF_WINDOW_BYTES or nothing: on failure *mapping is NULL, and callers use
// that pointer rather than the status to tell whether the window exists.
HWA_STATUS MapWindow(u64 physical, void** mapping) {
    u32 length = VESK_VF_WINDOW_BYTES;
    *mapping = NULL;
    const HWA_STATUS status = HwaMmapAddress(mapping, physical, &length);
    // The length goes in as the wanted size and is tested again afterwards. A mapping that came
    // out shorter is given back with its actual length, and the caller gets
    // HWA_ADAPTER_INIT_FAILED, because register accesses near the end of the window would fall
    // outside it.
    if (status != HWA_SUCCESS || length < VESK_VF_WINDOW_BYTES) {
        if (*mapping != NULL) {
            (void)HwaUnmapAddress(*mapping, physical, length);
        }
        *mapping = NULL;
        return status != HWA_SUCCESS ? status : HWA_ADAPTER_INIT_FAILED;
    }
    return HWA_SUCCESS;
}

// Builds the adapter step by step and returns at the first failure without undoing anything.
// Whatever was built stays recorded in the adapter, and _HwaKeltoVirtInitializeAdapter releases it
// from there, so a new step must store what it acquires in the adapter before it can fail.
HWA_STATUS InitializeVfSteps(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device) {
    auto* iface = static_cast<HWA_KELTO_ADAPTER_INTERFACE*>(
        HwaAllocateMemory(sizeof(HWA_KELTO_ADAPTER_INTERFACE), __FILE__, __LINE__));
    if (iface == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Failed to allocate memory for adapter interface\n");
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    std::memset(static_cast<void*>(iface), 0, sizeof(*iface));
    // Stored before anything else is tried, because the helpers below find the interface through
    // the adapter and the cleanup frees it from here.
    adapter->FamilyRecord = iface;
    vesk_hw* hw = &iface->Hw;

    if (!_HwaKeltoSetMacType(adapter)) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Device appears to not be a supported 1gb device\n");
        return HWA_ADAPTER_INIT_FAILED;
    }

    adapter->RegisterSpaceBytes = VESK_VF_WINDOW_BYTES;
    _HwaKeltoVirtMapRegisterSet(adapter, device);
    _HwaKeltoVirtMapMsixTable(adapter, device);
    // The register window is required, the MSI-X window is not: a VF whose table is absent or
    // could not be mapped still initialises, with MsixWindow left NULL.
    if (adapter->RegisterWindow == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Device could not get mapped memory address\n");
        return HWA_ADAPTER_INIT_FAILED;
    }

    _HwaKeltoVirtInitializeFunctionTable(adapter);

    // The shared code reaches the registers through this pointer and finds its way back to the
    // adapter through adapter_handle, so both are set before _HwaKeltoVirtInitSharedCode and
    // _HwaKeltoGetBusInfo run.
    hw->reg_window = adapter->RegisterWindow;
    hw->adapter_handle = adapter;
    hw->mac.link_check_pending = false;
    std::memset(hw->mac.addr, 0, sizeof(hw->mac.addr));
    // The adapter counts as stopped until it is started; initialisation itself sets up no rings.
    adapter->Stopped = TRUE;

    _HwaKeltoVirtInitSharedCode(adapter);
    (void)_HwaKeltoGetBusInfo(adapter, 0);
    ApplyDefaultLinkSettings(adapter, hw);
    std::memset(&adapter->FlashInfo, 0, sizeof(adapter->FlashInfo));

    if (_HwaKeltoVirtSetQueueCounts(adapter) != HWA_SUCCESS) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    adapter->MaxPacketSize = MaxPacketSize();

    // The remembered link starts as "up", so that a first look with the link up reports no change.
    iface->VfLinkRemembered = TRUE;
    adapter->IsVirtual = TRUE;
    adapter->VirtualFunctionNumber = VfIndexOf(adapter);
    // The wrap counts belong to the running totals in the interface's Statistics, which the memset
    // above has just zeroed; both therefore begin at zero together.
    std::memset(adapter->VirtualCounterWraps, 0, sizeof(adapter->VirtualCounterWraps));
    HWA_VIRTUAL_LOCATION_INFO info;
    (void)_HwaKeltoGetVirtualLocationInfo(&adapter->Location, &info);
    std::memset(&adapter->ParentLocation, 0, sizeof(adapter->ParentLocation));
    (void)HwaGetDeviceLocationFromPciExpressSlot(info.ParentLocation, &adapter->ParentLocation);

    // The parent stays open for as long as the VF lives.
    const HWA_STATUS status = HwaInitializeAdapter(adapter->ParentLocation, NULL, &adapter->ParentAdapter, 0);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The VF index picks the VF's bits and pool registers on the parent: an index the parent has not
    // enabled would work on another VF's or on unrelated registers.
    if (!_HwaKeltoVirtIsVfEnabled(&adapter->ParentLocation, VfIndexOf(adapter))) {
        return HWA_INVALID_PCI_SLOT;
    }
    return HWA_SUCCESS;
}

} // namespace

// The register window: the first memory resource, 16 KB; its address is kept even when the mapping fails.
void _HwaKeltoVirtMapRegisterSet(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device) {
    const u64 csr = HwaGetDeviceResourceAddress(device, 0, HWA_RESOURCE_MEMORY);
    // An existing mapping is kept, so calling this again does not map the window twice and lose
    // the first pointer.
    if (adapter->RegisterWindow == NULL) {
        (void)MapWindow(csr, &adapter->RegisterWindow);
    }
    adapter->RegisterWindowPhysical = csr;
}

// The MSI-X table: the second memory resource, when the record has one.
void _HwaKeltoVirtMapMsixTable(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device) {
    const u64 msix = HwaGetDeviceResourceAddress(device, 1, HWA_RESOURCE_MEMORY);
    // An address of 0 means that the device record has no second memory resource. Both MSI-X
    // fields then stay as they were.
    if (msix != 0) {
        adapter->MsixWindowPhysical = msix;
        (void)MapWindow(msix, &adapter->MsixWindow);
    }
}

// The shared code's set-up of the VF; the init flags play no part in it.
void _HwaKeltoVirtInitSharedCode(HWA_ADAPTER_STRUCTURE* adapter) {
    vesk_hw* hw = HwOf(adapter);
    if (hw != NULL) {
        (void)vesk_setup_init_funcs(hw, true);
    }
}

// Two transmit and two receive queues, their records zeroed.
HWA_STATUS _HwaKeltoVirtSetQueueCounts(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        // A missing interface is reported as an invalid handle here, but InitializeVfSteps turns
        // any failure of this step into HWA_RESOURCE_ALLOCATION_FAILED.
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    iface->TxQueueCount = kVfQueues;
    iface->RxQueueCount = kVfQueues;
    iface->TxQueues = static_cast<HWA_KELTO_TX_CONTROL*>(
        HwaAllocateMemory(kVfQueues * sizeof(HWA_KELTO_TX_CONTROL), __FILE__, __LINE__));
    iface->RxQueues = static_cast<HWA_KELTO_RX_CONTROL*>(
        HwaAllocateMemory(kVfQueues * sizeof(HWA_KELTO_RX_CONTROL), __FILE__, __LINE__));
    if (iface->TxQueues == NULL || iface->RxQueues == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    std::memset(static_cast<void*>(iface->TxQueues), 0, kVfQueues * sizeof(HWA_KELTO_TX_CONTROL));
    std::memset(static_cast<void*>(iface->RxQueues), 0, kVfQueues * sizeof(HWA_KELTO_RX_CONTROL));
    return HWA_SUCCESS;
}

// ---- initialisation, operation table and release -------------------------------------------------------

HWA_STATUS _HwaKeltoVirtInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                          HWA_ADAPTER_HANDLE* handle, u32 initFlags) {
    (void)location;
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT,
                        "Entering _HwaKeltoVirtInitializeAdapter\n");
    if (handle == NULL || device == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "  InitFlags       = 0x%08X\n", initFlags);
    // The adapter structure already exists when this is called: *handle must refer to it on entry,
    // and the function fills it in rather than allocating it.
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(*handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HWA_STATUS status = InitializeVfSteps(adapter, device);
    if (status != HWA_SUCCESS) {
        // The parent is closed first and its handle cleared, so that nothing later closes it a
        // second time. FreeVfResources does not deal with the parent, which is why both this path
        // and the release do it themselves.
        if (adapter->ParentAdapter != NULL) {
            (void)HwaReleaseAdapter(adapter->ParentAdapter);
            adapter->ParentAdapter = NULL;
        }
        FreeVfResources(adapter);
    }
    return status;
}

namespace {

// C++ requires designated initialisers in the declaration order of the struct, so a new operation
// has to be inserted at its place in HWA_ADAPTER_FUNCTIONS. Members that are not named are
// value-initialised, which makes a function pointer null.
HWA_PARTIAL_TABLE_BEGIN
// A virtual function's own operations, and those it takes from the physical function's glue.
constexpr HWA_ADAPTER_FUNCTIONS kVfOperations = {
    .InitializeAdapter = _HwaKeltoVirtInitializeAdapter,
    .ReleaseAdapter = _HwaKeltoVirtReleaseAdapter,
    .StartAdapter = _HwaKeltoVirtStartAdapter,
    .StopAdapter = _HwaKeltoVirtStopAdapter,
    .ResetAdapter = _HwaKeltoVirtResetAdapter,
    .GetRegisterSetAddress = _HwaKeltoGetRegisterSetAddress,
    .ReadMacRegister32 = _HwaKeltoVirtReadMacRegister32,
    .WriteMacRegister32 = _HwaKeltoVirtWriteMacRegister32,
    .ReadMsixTable32 = _HwaGenericReadMsixTable32,
    .WriteMsixTable32 = _HwaGenericWriteMsixTable32,
    .GetMsixTableSize = _HwaKeltoVirtGetMsixTableSize,
    .SetTransmitUnit = _HwaKeltoVirtSetTransmitUnit,
    .SetReceiveUnit = _HwaKeltoVirtSetReceiveUnit,
    .SetInterrupts = _HwaKeltoVirtSetInterrupts,
    .GetTransmitResourceCountOnQueue = _HwaGenericGetTransmitResourceCountOnQueue,
    .SetRxDescriptorType = _HwaKeltoVirtSetRxDescriptorType,
    .SetTxDescriptorType = _HwaKeltoVirtSetTxDescriptorType,
    .ResetLink = _HwaKeltoVirtResetLink,
    .GetLinkState = _HwaKeltoVirtGetLinkState,
    .GetLinkSettings = _HwaKeltoGetLinkSettings,
    .GetLinkCapabilities = _HwaKeltoVirtGetLinkCapabilities,
    .HasLinkStatusChanged = _HwaKeltoVirtHasLinkStatusChanged,
    .ReadAdapterMacAddress = _HwaKeltoVirtReadAdapterMacAddress,
    .GetAdapterStatistics = _HwaKeltoVirtGetAdapterStatistics,
    .ClearAdapterStatistics = _HwaKeltoClearAdapterStatistics,
    .UpdateTotalPacketCounts = _HwaKeltoVirtUpdateTotalPacketCounts,
    .GetMediaType = _HwaKeltoVirtGetMediaType,
    .IsQueueEnabled = _HwaKeltoVirtIsQueueEnabled,
    .UpdateMaxPacketSize = _HwaKeltoVirtUpdateMaxPacketSize,
    .UpdateOffloadCapabilities = _HwaKeltoVirtUpdateOffloadCapabilities,
    .GetMsixVectorMask = _HwaKeltoVirtGetMsixVectorMask,
    .SendMailboxMessage = _HwaKeltoVirtSendMailboxMessage,
    .ReceiveMailboxMessage = _HwaKeltoVirtReceiveMailboxMessage,
    .GetModuleNumber = _HwaKeltoVirtGetModuleNumber,
};
HWA_PARTIAL_TABLE_END

// What a virtual function has none of: MSI and MSI-X capabilities of its own, VLAN filtering.
constexpr u16 kVfAbsentSlots[] = {
    HWA_OPERATION_SLOT(GetMsixInfo),
    HWA_OPERATION_SLOT(GetMsiInfo),
    HWA_OPERATION_SLOT(IsVlanFilterEnabled),
    HWA_OPERATION_SLOT(EnableVlanFiltering),
};
// These slots are cleared in the second row of the fill table below, the row that also stores the
// queue operations taken from the physical function.
constexpr HWA_OPERATION_GROUP kVfAbsent = HWA_OPERATION_GROUP_OF(kVfAbsentSlots);

HWA_PARTIAL_TABLE_BEGIN
constexpr HWA_FILL_ROW kVfFill[] = {
    {.Applies = _HwaFillAlways, .Store = &kVfOperations},
    {.Applies = _HwaFillAlways, .Clear = &kVfAbsent, .Store = &_HwaKeltoQueueOperations},
};
HWA_PARTIAL_TABLE_END

} // namespace

// The virtual function's fill: its own operations, then none of what it lacks and the queue machinery of
// the physical function.
void _HwaKeltoVirtInitializeFunctionTable(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return;
    }
    // The library's MAC type is looked up here, so _HwaKeltoSetMacType has to come first, as it
    // does in InitializeVfSteps.
    const HWA_FILL_CONTEXT context = {adapter, _HwaKeltoGetLibraryMacType(adapter), adapter->InitFlags, 0};
    _HwaApplyFill(&adapter->Functions, &context, HWA_FILL_OF(kVfFill));
}

HWA_STATUS _HwaKeltoVirtReleaseAdapter(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_RELEASE, "_HwaKeltoVirtReleaseAdapter: Begin ");
    if (adapter->ParentAdapter != NULL) {
        (void)HwaReleaseAdapter(adapter->ParentAdapter);
        adapter->ParentAdapter = NULL;
    }
    vesk_hw* hw = HwOf(adapter);
    // An adapter opened without the transmit and receive flag goes straight to freeing. For the
    // others, stop and reset must come before FreeVfResources, since both need the register window
    // and the hw structure that it takes away.
    if ((adapter->InitFlags & HWA_INIT_FLAG_TXRX) != 0 && hw != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Stopping the adapter\n");
        (void)HwaStopAdapter(handle);
        // Gives the stopped hardware 10 ms to settle before the reset.
        HwaDelayMilliseconds(kReleaseSettleMs);
        HwaMaskedDebugPrint(HWA_DEBUG_RELEASE, "Resetting the hardware\n");
        (void)vesk_reset_hw(hw);
        adapter->Started = FALSE;
    }
    FreeVfResources(adapter);
    return HWA_SUCCESS;
}

// ---- start, stop and reset ------------------------------------------------------------------------------

BOOLEAN _HwaKeltoVirtInitHardware(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_START_STOP_RESET,
                        "Entering _HwaKeltoVirtInitHardware\n");
    if (adapter->Started) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                            "Initialization skipped because NIC is already initialized.\n");
        return TRUE;
    }
    vesk_hw* hw = HwOf(adapter);
    // Without an interface there is nothing to initialise; the answer is still TRUE, but Started
    // stays unset.
    if (hw == NULL) {
        return TRUE;
    }
    // The address comes from the parent's receive address entry for this VF, not from the VF's own
    // registers, and is placed in permanent_addr before the shared code resets and initialises the
    // hardware.
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Reading MAC Address from shared code\n");
    (void)_HwaKeltoVirtReadAdapterMacAddress(adapter, hw->mac.permanent_addr);
    (void)vesk_reset_hw(hw);
    HwaDelayMilliseconds(kHardwareSettleMs);
    (void)_HwaKeltoResetTransmitBufferIndexes(adapter);
    // The push records in depth what the pop needs to restore the debug mask, so the two calls
    // must stay paired around vesk_init_hw, with no return between them.
    u32 depth = 0;
    (void)HwaPushDebugMaskIfEnabled(HWA_DEBUG_START_STOP_RESET, HWA_DEBUG_SHARED_CODE, &depth, TRUE);
    (void)vesk_init_hw(hw);
    (void)HwaPopDebugMaskIfEnabled(HWA_DEBUG_START_STOP_RESET, depth);
    // Set after vesk_init_hw, so the index derived from the PCI location is the value that
    // remains.
    hw->chip_data.vf.vf_index = VfIndexOf(adapter);
    adapter->Started = TRUE;
    return TRUE;
}

HWA_STATUS _HwaKeltoVirtStartAdapter(HWA_ADAPTER_HANDLE handle) {
    // Hands the shared start sequence the steps that differ for this family. The table is static,
    // so the pointer stays valid however long the callee uses it, and the lambdas capture nothing,
    // which lets them convert to plain function pointers. EnableOnParent is NULL because the VF's
    // enable bits on the parent are set in SetTransmitUnit and SetReceiveUnit.
    static constexpr HWA_VIRT_START_STEPS kSteps = {
        .Name = "_HwaKeltoVirtStartAdapter",
        .InitHardware = _HwaKeltoVirtInitHardware,
        .EnableOnParent = NULL,
        .AllocateTransmitResources =
            [](HWA_ADAPTER_HANDLE h) { return _HwaKeltoAllocateTxResources(h, kAll, 0); },
        .AllocateReceiveResources =
            [](HWA_ADAPTER_HANDLE h) { return _HwaKeltoAllocateRxResources(h, kAll, 0); },
        .SetupRings = _HwaKeltoVirtSetupQueues,
        .RingsFailed = " could not set up the TX and RX queues\n",
        .SetReceiveDefaults = _HwaKeltoVirtConfigureReceiveQueue,
    };
    return _HwaVirtStartAdapter(handle, &kSteps);
}

// The descriptor type is written into the records before the rings are set up, since the setup and
// _HwaKeltoVirtConfigureReceiveQueue work from it. This runs as a step of each start, so a type
// stored earlier is replaced by the advanced one.
HWA_STATUS _HwaKeltoVirtSetupQueues(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    for (u32 n = 0; n < iface->TxQueueCount; n++) {
        iface->TxQueues[n].DescriptorType = kAdvancedDescriptors;
    }
    for (u32 n = 0; n < iface->RxQueueCount; n++) {
        iface->RxQueues[n].DescriptorType = kAdvancedDescriptors;
    }
    return _HwaKeltoSetupTransmitAndReceiveStructures(adapter);
}

HWA_STATUS _HwaKeltoVirtStopAdapter(HWA_ADAPTER_HANDLE handle) {
    return _HwaVirtStopAdapter(handle, "_HwaKeltoVirtStopAdapter");
}

// Stop, default link settings, start. The result of the stop is ignored, so a failed stop does not
// prevent the restart, and the caller sees the status of the start alone.
HWA_STATUS _HwaKeltoVirtResetAdapter(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    vesk_hw* hw = HwOf(adapter);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)HwaStopAdapter(handle);
    if (hw != NULL) {
        ApplyDefaultLinkSettings(adapter, hw);
    }
    // Without this, _HwaKeltoVirtInitHardware would take the hardware as already initialised and
    // skip the reset that this call is for.
    adapter->Started = FALSE;
    return HwaStartAdapter(handle);
}

HWA_STATUS _HwaKeltoGetBusInfo(HWA_ADAPTER_HANDLE handle, u32 unused) {
    (void)unused;
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    vesk_hw* hw = HwOf(adapter);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)vesk_get_bus_info(hw);
    // For devices outside the G124 class the function number found by the shared code is replaced
    // by the one in the adapter's PCI location.
    if (!_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_G124_CLASS)) {
        hw->bus.function = static_cast<u16>(HWA_LOCATION_FUNCTION(adapter->Location.Location));
    }
    return HWA_SUCCESS;
}

// ---- the register window ----------------------------------------------------------------------------------

BOOLEAN _HwaKeltoVirtIsRegisterAllowed(u32 offset) {
    if (offset >= VESK_VF_WINDOW_BYTES) {
        return FALSE;
    }
    for (const u32 allowed : kAllowedRegisters) {
        if (offset == allowed) {
            return TRUE;
        }
    }
    for (const RegisterRange& range : kAllowedRanges) {
        if (offset >= range.First && offset <= range.Last) {
            return TRUE;
        }
    }
    return FALSE;
}

namespace {

// A register outside the VF's set is still reached; the message only warns.
void WarnOfIllegalRegister(HWA_STATUS status, u32 offset, bool read) {
    // With these two statuses the call itself was refused, so there is no access to warn about.
    if (status == HWA_ADAPTER_HANDLE_INVALID || status == HWA_PARAMETER_INVALID ||
        _HwaKeltoVirtIsRegisterAllowed(offset)) {
        return;
    }
    if (read) {
        HwaMaskedDebugPrint(HWA_DEBUG_REGISTER_READ, "Read of illegal register offset 0x%05x\n", offset);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_REGISTER_WRITE, "Write of illegal register offset 0x%05x\n", offset);
    }
}

} // namespace

HWA_STATUS _HwaKeltoVirtReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    // The access comes first and its status is returned unchanged; the warning afterwards can only
    // add a debug message.
    const HWA_STATUS status = _HwaReadMacRegister32Mapped(handle, offset, value);
    WarnOfIllegalRegister(status, offset, true);
    return status;
}

HWA_STATUS _HwaKeltoVirtWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    const HWA_STATUS status = _HwaWriteMacRegister32Mapped(handle, offset, value);
    WarnOfIllegalRegister(status, offset, false);
    return status;
}

// Writes a VF register through the address and data pair on the parent. The address holds the go
// bit, the VF number and the byte offset, which is the index times four: dword 5 becomes 0x14. The
// three writes belong together, because the pair is shared by the parent's VFs and another
// sequence in between would redirect the data.
HWA_STATUS _HwaKeltoVirtWriteIndirectRegister(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32 value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // A larger index would spill into the VF number and reach another VF's registers.
    if (dwordIndex >= VESK_VF_INDIRECT_DWORDS) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE parent = adapter->ParentAdapter;
    _HwaWriteMacReg(parent, VESK_VF_INDIRECT_ADDR,
                    VESK_VF_INDIRECT_GO | (VfIndexOf(adapter) << VESK_VF_INDIRECT_VF_SHIFT) |
                        (dwordIndex << 2));
    _HwaWriteMacReg(parent, VESK_VF_INDIRECT_DATA, value);
    // Clearing the address ends the access and leaves no VF selected for the next user of the
    // pair.
    _HwaWriteMacReg(parent, VESK_VF_INDIRECT_ADDR, 0);
    return HWA_SUCCESS;
}

// The same sequence as the indirect write, with the data register read instead of written. On a
// refused call *value is left untouched.
HWA_STATUS _HwaKeltoVirtReadIndirectRegister(HWA_ADAPTER_HANDLE handle, u32 dwordIndex, u32* value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL || dwordIndex >= VESK_VF_INDIRECT_DWORDS) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_ADAPTER_HANDLE parent = adapter->ParentAdapter;
    _HwaWriteMacReg(parent, VESK_VF_INDIRECT_ADDR,
                    VESK_VF_INDIRECT_GO | (VfIndexOf(adapter) << VESK_VF_INDIRECT_VF_SHIFT) |
                        (dwordIndex << 2));
    *value = _HwaReadMacReg(parent, VESK_VF_INDIRECT_DATA);
    _HwaWriteMacReg(parent, VESK_VF_INDIRECT_ADDR, 0);
    return HWA_SUCCESS;
}

// ---- transmit and receive units, queues and descriptor types -------------------------------------------

HWA_STATUS _HwaKeltoVirtSetTransmitUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (enable) {
        HWA_ADAPTER_HANDLE parent = adapter->ParentAdapter;
        _HwaWriteMacReg(parent, VESK_VF_TX_ENABLE,
                        _HwaReadMacReg(parent, VESK_VF_TX_ENABLE) | VfBit(adapter));
        const u32 tctl = _HwaReadMacReg(parent, VESK_TX_CTRL);
        // The parent's transmitter serves more than this VF, so its control register is rewritten
        // only when the enable bit is missing.
        if ((tctl & VESK_TX_CTRL_ENABLE) == 0) {
            _HwaWriteMacReg(parent, VESK_TX_CTRL, tctl | VESK_TX_CTRL_ENABLE);
        }
        _HwaWriteMacReg(handle, TxDescriptorControl(0),
                        _HwaReadMacReg(handle, TxDescriptorControl(0)) | VESK_QUEUE_DESC_CTRL_ENABLE);
        return HWA_SUCCESS;
    }
    // All the VF's transmit queues are switched off, not just queue 0, so a queue enabled by other
    // means stops too. The VF's bit in VESK_VF_TX_ENABLE stays set, and so does the parent's
    // transmitter, which other functions may be using.
    const u32 queues = HwaGetTransmitQueueCount(handle);
    for (u32 n = 0; n < queues; n++) {
        _HwaWriteMacReg(handle, TxDescriptorControl(n),
                        _HwaReadMacReg(handle, TxDescriptorControl(n)) & ~VESK_QUEUE_DESC_CTRL_ENABLE);
    }
    return HWA_SUCCESS;
}

// Enabling restarts queue 0, places its head and tail, and then opens the path on the parent. As
// with transmit, disabling covers all the VF's queues but leaves the parent's registers alone.
HWA_STATUS _HwaKeltoVirtSetReceiveUnit(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (enable) {
        const u32 control = RxQueueRegister(0, VESK_QUEUE_DESC_CTRL);
        // Clearing the bit before setting it gives the queue a real off-to-on transition even when
        // it was already enabled.
        _HwaWriteMacReg(handle, control, _HwaReadMacReg(handle, control) & ~VESK_QUEUE_DESC_CTRL_ENABLE);
        _HwaWriteMacReg(handle, control, _HwaReadMacReg(handle, control) | VESK_QUEUE_DESC_CTRL_ENABLE);
        _HwaWriteMacReg(handle, RxQueueRegister(0, VESK_QUEUE_HEAD), 0);
        // The tail goes to the last descriptor of the ring; a queue without a ring keeps 0 rather than a
        // tail of 0xFFFFFFFF.
        const u32 descriptors =
            iface != NULL && iface->RxQueues != NULL ? iface->RxQueues[0].DescriptorCount : 0;
        // With 256 descriptors the tail becomes 255 while the head is 0. Head and tail are written
        // before the parent's receive enable for this VF is set below.
        _HwaWriteMacReg(handle, RxQueueRegister(0, VESK_QUEUE_TAIL), descriptors != 0 ? descriptors - 1 : 0);
        HWA_ADAPTER_HANDLE parent = adapter->ParentAdapter;
        _HwaWriteMacReg(parent, VESK_VF_RX_ENABLE,
                        _HwaReadMacReg(parent, VESK_VF_RX_ENABLE) | VfBit(adapter));
        const u32 rctl = _HwaReadMacReg(parent, VESK_RCTL);
        // The mask is compared as a whole, because a test for non-zero would accept a register
        // with just some of the required bits set.
        if ((rctl & VESK_VF_RCTL_ENABLE_BITS) != VESK_VF_RCTL_ENABLE_BITS) {
            _HwaWriteMacReg(parent, VESK_RCTL, rctl | VESK_VF_RCTL_ENABLE_BITS);
        }
        return HWA_SUCCESS;
    }
    const u32 queues = HwaGetReceiveQueueCount(handle);
    for (u32 n = 0; n < queues; n++) {
        const u32 control = RxQueueRegister(n, VESK_QUEUE_DESC_CTRL);
        _HwaWriteMacReg(handle, control, _HwaReadMacReg(handle, control) & ~VESK_QUEUE_DESC_CTRL_ENABLE);
    }
    return HWA_SUCCESS;
}

// Programs the buffer size, descriptor type and drop bit of one receive queue in the VF's window,
// then the receive options of the VF's pool on the parent. The start sequence uses it as its step
// for receive defaults, after the descriptor types have been stored by _HwaKeltoVirtSetupQueues.
HWA_STATUS _HwaKeltoVirtConfigureReceiveQueue(HWA_ADAPTER_STRUCTURE* adapter, u32 queue) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 contiguous = HwaGetMaxContiguousMemorySize();
    const u32 bufferSize = contiguous < kSrrctlLargestBuffer ? contiguous : kSrrctlLargestBuffer;
    const u32 srrctl = RxQueueRegister(queue, VESK_QUEUE_SRRCTL);
    u32 value = _HwaReadMacReg(adapter, srrctl);
    // The size is given in units of 1 KB: the largest buffer, 0x4000 bytes, adds 16. For a buffer
    // of 2048 bytes or less nothing is added and the register keeps the size it held.
    if (bufferSize > kSrrctlSmallBuffer) {
        value |= bufferSize / 1024;
    }
    // The old descriptor type has to be cleared first; a plain OR would mix the bits of the old
    // and new types.
    value &= ~(VESK_SRRCTL_HEADER_SIZE_MASK | VESK_SRRCTL_DESC_TYPE_MASK);
    // A queue number beyond the count, or missing records, falls back to type 0 instead of reading
    // past the array.
    const u32 type =
        queue < iface->RxQueueCount && iface->RxQueues != NULL ? iface->RxQueues[queue].DescriptorType : 0;
    value |= type << VESK_SRRCTL_DESC_TYPE_SHIFT;
    value |= VESK_SRRCTL_DROP_ENABLE;
    _HwaWriteMacReg(adapter, srrctl, value);
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET | HWA_DEBUG_SECURITY_OFFLOAD,
                        "Wrote 0x%08x to the SRRCTL%d\n", value, static_cast<int>(queue));
    // The receive options of the VF's pool are a PF register, beyond the VF's 16 KB window: they are set
    // through the parent, which the VF holds open for such registers. Every queue of a VF lies in the one
    // pool its VF index names.
    const HWA_ADAPTER_HANDLE parent = adapter->ParentAdapter;
    // One 32-bit register per pool: VF 3 uses VESK_VMOLR0 + 12.
    const u32 vmolr = VESK_VMOLR0 + 4 * VfIndexOf(adapter);
    u32 pools = 0;
    // The defaults are ORed in, so repeating this for the second queue of the same pool changes
    // nothing. If the parent cannot be read or written, the step is passed over and the function
    // still reports success.
    if (HwaReadMacRegister32(parent, vmolr, &pools) == HWA_SUCCESS &&
        HwaWriteMacRegister32(parent, vmolr, pools | VESK_VMOLR_DEFAULTS) == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Wrote 0x%08x to the VMOLR\n",
                            pools | VESK_VMOLR_DEFAULTS);
    }
    return HWA_SUCCESS;
}

BOOLEAN _HwaKeltoVirtIsQueueEnabled(HWA_ADAPTER_HANDLE handle, u32 queue, BOOLEAN transmit) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return FALSE;
    }
    if (transmit) {
        // The queue number is tested first, and the short-circuit keeps a number outside the VF's
        // queues from reaching any register.
        return queue < iface->TxQueueCount &&
                       (_HwaReadMacReg(handle, TxDescriptorControl(queue)) & VESK_QUEUE_DESC_CTRL_ENABLE) != 0
                   ? TRUE
                   : FALSE;
    }
    return queue < iface->RxQueueCount &&
                   (_HwaReadMacReg(handle, RxQueueRegister(queue, VESK_QUEUE_DESC_CTRL)) &
                    VESK_QUEUE_DESC_CTRL_ENABLE) != 0
               ? TRUE
               : FALSE;
}

// Updates the type in the transmit records and writes no register. The requested type first passes
// through the shared helper, whose result is what gets stored.
HWA_STATUS _HwaKeltoVirtSetTxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    type = _HwaVirtAdvancedDescriptorType("_HwaKeltoVirtSetTxDescriptorType", type, kAdvancedDescriptors);
    for (u32 n = 0; iface != NULL && iface->TxQueues != NULL && n < iface->TxQueueCount; n++) {
        if (iface->TxQueues[n].DescriptorType != type) {
            iface->TxQueues[n].DescriptorType = type;
            HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Setting TX descriptor type %d\n",
                                static_cast<int>(type));
        }
    }
    return HWA_SUCCESS;
}

// Unlike the transmit side, a changed type is applied at once to queues that have a ring, by
// setting up their receive structures again. A queue without a ring just remembers the type.
HWA_STATUS _HwaKeltoVirtSetRxDescriptorType(HWA_ADAPTER_HANDLE handle, u32 type) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    type = _HwaVirtAdvancedDescriptorType("_HwaKeltoVirtSetRxDescriptorType", type, kAdvancedDescriptors);
    if (iface == NULL || iface->RxQueues == NULL) {
        return HWA_SUCCESS;
    }
    // Setting up a queue's structures can change the current receive queue, so the selection is
    // noted here and put back after the loop. Without that, the caller would go on receiving from
    // a different queue.
    const u32 current = _HwaKeltoLoadQueue(&iface->CurrentRxQueue);
    for (u32 n = 0; n < iface->RxQueueCount; n++) {
        HWA_KELTO_RX_CONTROL* record = &iface->RxQueues[n];
        if (record->DescriptorType != type) {
            record->DescriptorType = type;
            if (record->Ring != NULL) {
                _HwaKeltoSetupReceiveStructuresPerQueue(adapter, record, n);
            }
        }
    }
    if (_HwaKeltoLoadQueue(&iface->CurrentRxQueue) != current) {
        (void)HwaSetCurrentRxQueue(handle, current);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoVirtSetInterrupts(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    return _HwaVirtSetInterrupts(handle, enable);
}

// ---- link, address and what the parent answers ------------------------------------------------------------

HWA_STATUS _HwaKeltoVirtResetLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings,
                                  HWA_LINK_STATE* state) {
    return _HwaVirtResetLink(handle, settings, state);
}

// The VF shares the parent's port, so the state is the parent's answer passed on unchanged,
// including its status.
HWA_STATUS _HwaKeltoVirtGetLinkState(HWA_ADAPTER_HANDLE handle, HWA_LINK_STATE* state) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return HwaGetLinkState(adapter->ParentAdapter, state);
}

HWA_STATUS _HwaKeltoVirtGetLinkCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities) {
    return _HwaVirtGetLinkCapabilities(handle, capabilities);
}

u32 _HwaKeltoVirtGetMediaType(HWA_ADAPTER_HANDLE handle) {
    return _HwaVirtGetMediaType(handle);
}

// Compares the link bit in the VF's status register with the value seen last time and then
// remembers the new one. Asking therefore consumes the change: after an up link goes down, the
// first call returns TRUE and the second FALSE, until the link comes back.
BOOLEAN _HwaKeltoVirtHasLinkStatusChanged(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return FALSE;
    }
    const BOOLEAN link = (_HwaReadMacReg(handle, VESK_STATUS) & VESK_VF_STATUS_LINK_UP) != 0 ? TRUE : FALSE;
    // Remembered per adapter: two VFs polled in turn do not see each other's transitions.
    const BOOLEAN changed = link != iface->VfLinkRemembered ? TRUE : FALSE;
    iface->VfLinkRemembered = link;
    return changed;
}

HWA_STATUS _HwaKeltoVirtReadAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u8* macAddress) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The address is the parent's receive address entry at the VF's index; the pool and valid
    // values that come with it are dropped. A null buffer is accepted and nothing is written, and
    // the status of the lookup is not passed on.
    if (macAddress != NULL) {
        u32 pool = 0;
        u8 valid = 0;
        (void)HwaGetReceiveAddress(adapter->ParentAdapter, VfIndexOf(adapter), macAddress, &pool, &valid);
    }
    return HWA_SUCCESS;
}

// ---- statistics -------------------------------------------------------------------------------------------

void _HwaKeltoVirtExtendCounter(u64* counter, u32 value, u32* wraps) {
    _HwaVirtExtendCounter(counter, value, wraps);
}

// Brings the running packet totals up to date from the VF's 32-bit registers. A total and its wrap
// counter form a pair: using one wrap slot for two registers would corrupt both totals. A register
// that wraps more than once between two calls cannot be told from one that wrapped once, so
// long-running traffic needs regular calls.
HWA_STATUS _HwaKeltoVirtUpdateTotalPacketCounts(HWA_ADAPTER_HANDLE handle, BOOLEAN transmit,
                                                BOOLEAN receive) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (transmit) {
        _HwaKeltoVirtExtendCounter(&iface->Statistics[kCounterTxPackets],
                                   _HwaReadMacReg(handle, VESK_VF_STAT_GPTC),
                                   &adapter->VirtualCounterWraps[kWrapTxPackets]);
    }
    if (receive) {
        _HwaKeltoVirtExtendCounter(&iface->Statistics[kCounterRxPackets],
                                   _HwaReadMacReg(handle, VESK_VF_STAT_GPRC),
                                   &adapter->VirtualCounterWraps[kWrapRxPackets]);
    }
    return HWA_SUCCESS;
}

// Refreshes the counters in the interface first and checks the caller's buffer afterwards. A call
// with a null or too small buffer thus fails but still takes in the current register values.
HWA_STATUS _HwaKeltoVirtGetAdapterStatistics(HWA_ADAPTER_HANDLE handle, void* buffer, u32 length) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u64* counters = iface->Statistics;
    (void)_HwaKeltoVirtUpdateTotalPacketCounts(handle, TRUE, TRUE);
    // Copied after the totals have been updated above, so the good-packet counters show the same
    // extended values.
    counters[kCounterGoodTx] = counters[kCounterTxPackets];
    counters[kCounterGoodRx] = counters[kCounterRxPackets];
    _HwaKeltoVirtExtendCounter(&counters[kCounterRxOctets], _HwaReadMacReg(handle, VESK_VF_STAT_GORC),
                               &adapter->VirtualCounterWraps[kWrapRxOctets]);
    counters[kCounterOctetsRx] = counters[kCounterRxOctets];
    _HwaKeltoVirtExtendCounter(&counters[kCounterTxOctets], _HwaReadMacReg(handle, VESK_VF_STAT_GOTC),
                               &adapter->VirtualCounterWraps[kWrapTxOctets]);
    counters[kCounterOctetsTx] = counters[kCounterTxOctets];
    // Taken as the plain register value, without a wrap count, so this counter starts again from 0
    // once it passes 32 bits.
    counters[kCounterMulticastRx] = _HwaReadMacReg(handle, VESK_VF_STAT_MPRC);
    if (buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The record is copied whole or not at all; a larger buffer is accepted and its remainder left
    // as it was.
    if (length < sizeof(iface->Statistics)) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    std::memcpy(buffer, iface->Statistics, sizeof(iface->Statistics));
    return HWA_SUCCESS;
}

// ---- the VF's end of the mailbox --------------------------------------------------------------------------

namespace {

// Has the signature _HwaVirtPollMailbox expects, hence the untyped pointer. Anything other than
// VESK_OK, errors included, counts as not yet seen and lets the polling go on until its checks run
// out.
BOOLEAN AckSeen(void* hw) {
    return vesk_check_for_ack(static_cast<vesk_hw*>(hw), 0) == VESK_OK ? TRUE : FALSE;
}

BOOLEAN MessageSeen(void* hw) {
    return vesk_check_for_msg(static_cast<vesk_hw*>(hw), 0) == VESK_OK ? TRUE : FALSE;
}

} // namespace

// Success means that the PF has acknowledged the message, not merely that it was written. A write
// that fails is reported as a timeout too, so the caller cannot tell the two cases apart by the
// status.
HWA_STATUS _HwaKeltoVirtSendMailboxMessage(HWA_ADAPTER_HANDLE handle, void* message) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    vesk_hw* hw = HwOf(adapter);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    auto* record = static_cast<HWA_MAILBOX_MESSAGE*>(message);
    if (hw == NULL || record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (vesk_write_mbx(hw, record->Words, record->Length, 0) != VESK_OK) {
        return HWA_TIMEOUT_ERROR;
    }
    return _HwaVirtPollMailbox(AckSeen, hw, kAckChecks, kAckPauseMs) ? HWA_SUCCESS : HWA_TIMEOUT_ERROR;
}

// Waits for a message to be signalled before reading, so the mailbox is not read while nothing new
// is there. The caller sets Length beforehand, as it says how much to read into Words.
HWA_STATUS _HwaKeltoVirtReceiveMailboxMessage(HWA_ADAPTER_HANDLE handle, void* message) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    vesk_hw* hw = HwOf(adapter);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    auto* record = static_cast<HWA_MAILBOX_MESSAGE*>(message);
    if (hw == NULL || record == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (!_HwaVirtPollMailbox(MessageSeen, hw, kMessageChecks, kMessagePauseMs)) {
        return HWA_TIMEOUT_ERROR;
    }
    return vesk_read_mbx(hw, record->Words, record->Length, 0) == VESK_OK ? HWA_SUCCESS : HWA_TIMEOUT_ERROR;
}

// ---- small answers ----------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoVirtUpdateMaxPacketSize(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return MaxPacketSize();
}

// Replaces the capability set with the fixed one for a VF; nothing is read from the hardware or
// the parent.
HWA_STATUS _HwaKeltoVirtUpdateOffloadCapabilities(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    adapter->OffloadCapabilities = kVfOffloadCapabilities;
    return HWA_SUCCESS;
}

u32 _HwaKeltoVirtGetMsixVectorMask(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return kVfMsixVectorMask;
}

u32 _HwaKeltoVirtGetMsixTableSize(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return kVfMsixTableBytes;
}

u32 _HwaKeltoVirtGetModuleNumber(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_KELTO_MODULE;
}
