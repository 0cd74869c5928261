// The families' virtual-function adapters: what the parent answers, stop and start, descriptor types,
// counters and the mailbox waits.
#include "devicegen_virt.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwapcicfg.h"
#include "hwaprim.h"
#include "hwastatus.h"

namespace {

constexpr u32 kStopSettleMs = 500;

// The parent of an open adapter; NULL for a handle that is not open.
HWA_ADAPTER_HANDLE ParentOf(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return NULL;
    }
    return _HwaHandleToAdapterStructure(handle)->ParentAdapter;
}

} // namespace

// The result is a 16-bit routing id split back into bus, device and function. With the parent at
// bus 1, device 0, function 0 (0x100), a first offset of 0x80, a stride of 2 and index 3, the id
// is 0x186: bus 1, device 0x10, function 6.
void _HwaVirtMakeLocation(HWA_DEVICE_LOCATION* vf, u32 parent, u32 offsetStride, u32 index, u16 kind) {
    const u32 firstOffset = offsetStride & HWA_SRIOV_FIRST_VF_OFFSET_MASK;
    const u32 stride = offsetStride >> HWA_SRIOV_VF_STRIDE_SHIFT;
    const u32 pfRoutingId =
        HWA_LOCATION_BUS(parent) << 8 | HWA_LOCATION_DEVICE(parent) << 3 | HWA_LOCATION_FUNCTION(parent);
    // The mask keeps the sum within 16 bits; a carry goes into the bus number but not into the
    // segment, which stays the parent's.
    const u32 routingId = (pfRoutingId + firstOffset + index * stride) & 0xFFFFu;
    vf->Location = HWA_MAKE_LOCATION(HWA_LOCATION_SEGMENT(parent), routingId >> 8, (routingId >> 3) & 0x1Fu,
                                     routingId & 0x7u);
    HWA_VIRTUAL_LOCATION_INFO info;
    // The area is read, changed and written back whole, so fields of the structure that are not
    // set below keep their values.
    std::memcpy(&info, vf->DeviceInstanceId, sizeof(info));
    info.ParentLocation = parent;
    info.VirtualKind = kind;
    info.IsVirtual = 1;
    info.VirtualIndex = static_cast<u8>(index);
    std::memcpy(vf->DeviceInstanceId, &info, sizeof(info));
    vf->Signature = HWA_DEVICE_SIGNATURE;
}

// Reads back what _HwaVirtMakeLocation stored. The virtual flag is not tested here, so the caller
// must already know that the location is a VF's.
u32 _HwaVirtIndexOf(const HWA_DEVICE_LOCATION* vf) {
    HWA_VIRTUAL_LOCATION_INFO info;
    std::memcpy(&info, vf->DeviceInstanceId, sizeof(info));
    return info.VirtualIndex;
}

HWA_STATUS _HwaVirtResetLink(HWA_ADAPTER_HANDLE handle, HWA_LINK_SETTINGS* settings, HWA_LINK_STATE* state) {
    (void)settings;
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The state is optional. The status of the parent's query is dropped, so success here says
    // only that the VF's handle was open.
    if (state != NULL) {
        (void)HwaGetLinkState(ParentOf(handle), state);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaVirtGetLinkCapabilities(HWA_ADAPTER_HANDLE handle, u32* capabilities) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return HwaGetLinkCapabilities(ParentOf(handle), capabilities);
}

u32 _HwaVirtGetMediaType(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return 0;
    }
    return HwaGetMediaType(ParentOf(handle));
}

// Nothing is switched and the handle is not looked at, so this succeeds for a handle that is not
// open too.
HWA_STATUS _HwaVirtSetInterrupts(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    (void)handle;
    (void)enable;
    return HWA_SUCCESS;
}

// There is no early exit for an adapter that is already stopped: each call on an open handle runs
// all the steps and waits the full settling time. The three switch-off calls have their statuses
// dropped, so one that fails does not keep the others from running.
HWA_STATUS _HwaVirtStopAdapter(HWA_ADAPTER_HANDLE handle, const char* name) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "%s: Begin ", name);
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                        "Stopping the transmit unit, receive unit, and masking off interrupts\n");
    (void)HwaSetTransmitUnit(handle, FALSE);
    (void)HwaSetReceiveUnit(handle, FALSE);
    (void)HwaSetInterrupts(handle, FALSE);
    // _HwaVirtStartAdapter tests this flag; while it is FALSE, a start returns at once without
    // running any step.
    _HwaHandleToAdapterStructure(handle)->Stopped = TRUE;
    HwaDelayMilliseconds(kStopSettleMs);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaVirtStartAdapter(HWA_ADAPTER_HANDLE handle, const HWA_VIRT_START_STEPS* steps) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "%s: Begin ", steps->Name);
    if (!adapter->Stopped) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Adapter is already started, exiting %s\n",
                            steps->Name);
        return HWA_SUCCESS;
    }
    (void)HwaStopAdapter(handle);
    // Hardware set-up is skipped when no full-initialisation bit is set and also when
    // transmit/receive is the only one. Any other bit, alone or beside it, asks for the set-up.
    const u32 top = adapter->InitFlags & HWA_INIT_FLAG_FULL_INIT_MASK;
    const bool initialise = top != 0 && top != HWA_INIT_FLAG_TXRX;
    if (initialise && !steps->InitHardware(adapter)) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "%s failed to initialise the hardware\n",
                            steps->Name);
        return HWA_ADAPTER_RESET_FAILED;
    }
    // This comes after the hardware set-up and before any ring exists; a family with nothing to
    // switch on its parent leaves the pointer NULL.
    if (steps->EnableOnParent != NULL) {
        steps->EnableOnParent(adapter);
    }
    const bool txrx = (adapter->InitFlags & HWA_INIT_FLAG_TXRX) != 0;
    if (txrx) {
        HWA_STATUS status = steps->AllocateTransmitResources(handle);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "%s failed to allocate TX resources\n",
                                steps->Name);
            return status;
        }
        status = steps->AllocateReceiveResources(handle);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "%s failed to allocate RX resources\n",
                                steps->Name);
            return status;
        }
        status = steps->SetupRings(adapter);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "%s%s", steps->Name, steps->RingsFailed);
            return status;
        }
    }
    if (initialise && txrx) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                            "Setting up tx/rx defaults by writing to several tx and rx registers\n");
        (void)steps->SetReceiveDefaults(adapter, 0);
    }
    // Cleared only once the steps are through. The failure returns above leave the flag alone, so
    // a later start is not taken for one on a running adapter and goes through the steps again.
    adapter->Stopped = FALSE;
    return HWA_SUCCESS;
}

u32 _HwaVirtAdvancedDescriptorType(const char* name, u32 requested, u32 advanced) {
    if (requested != advanced) {
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                            "%s forcing advanced descriptor type. %d was requested.\n", name,
                            static_cast<int>(requested));
    }
    // The caller gets the advanced type either way; a request that already matches just passes
    // without a message.
    return advanced;
}

void _HwaVirtExtendCounter(u64* counter, u32 value, u32* wraps) {
    // With the counter at 0xFFFFFFF0, no wraps and a new value of 0x10, the value is below the low
    // half, so wraps becomes 1 and the counter 0x100000010. An equal value counts no wrap. The
    // register must be read at least once per wrap, and the counter and its wraps must be reset
    // together, because the high half is rebuilt from wraps.
    if (value < static_cast<u32>(*counter)) {
        (*wraps)++;
    }
    *counter = (static_cast<u64>(*wraps) << 32) | value;
}

BOOLEAN _HwaVirtPollMailbox(BOOLEAN (*seen)(void* context), void* context, u32 polls, u32 pauseMs) {
    // A pause follows every miss, the last one included, so 10 polls of 5 ms wait about 50 ms
    // before FALSE. With zero polls the answer is FALSE without asking.
    for (u32 poll = 0; poll < polls; poll++) {
        if (seen(context)) {
            return TRUE;
        }
        HwaDelayMilliseconds(pauseMs);
    }
    return FALSE;
}
