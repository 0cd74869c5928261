// Library-glue steps both 100-gigabit families take alike at open.
#include "lor_glue.h"

#include <cstdint>

#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "winhwbus_i.h"

// Supplies the addresses of an adapter's registers: one function takes the memory resource's
// address from the bus device and maps it if needed, the other returns the window already recorded
// in the adapter structure.
HWA_STATUS lor_get_memory_address(HWA_DEVICE* device, void** virtualAddress, u64* physicalAddress,
                                  u32 registerBytes) {
    if (device == NULL || virtualAddress == NULL || physicalAddress == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *physicalAddress = HwaGetDeviceResourceAddress(device, 0, HWA_RESOURCE_MEMORY);
    // A mapping the caller already has is kept, and a zero physical address is not mapped.
    if (*virtualAddress == NULL && *physicalAddress != 0) {
        (void)HwaMmapWholeWindow(virtualAddress, *physicalAddress, registerBytes);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "PhysicalAddress=%p (0x%lx), VirtualAddress=0x%lx\n",
                        reinterpret_cast<void*>(static_cast<uintptr_t>(*physicalAddress)),
                        static_cast<unsigned long>(*physicalAddress),
                        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(*virtualAddress)));
    // Success vouches only for the arguments; callers must check both addresses themselves.
    return HWA_SUCCESS;
}

void* lor_get_register_set_address(HWA_ADAPTER_HANDLE handle, u64* physicalAddress) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return NULL;
    }
    // An unknown handle has returned by now, leaving the caller's value untouched.
    if (physicalAddress != NULL) {
        *physicalAddress = adapter->RegisterWindowPhysical;
    }
    return adapter->RegisterWindow;
}
