// The per-adapter operating-system step of the Windows layer: the details record that hangs from an
// open adapter (driver device context, device path, exclusive-use state) and the legs that
// HwaInitializeAdapter and HwaReleaseAdapter run.
#pragma once
#include "device_i.h"
#include "hwadevice.h"
#include "hwatypes.h"

#define HWA_OS_DEVICE_PATH_SIZE 260u

struct HWA_OS_DEVICE_DETAILS {
    char DevicePath[HWA_OS_DEVICE_PATH_SIZE]; // Win32 path of the network interface; empty when none
    u8 DriverStopped;                         // 1 while the adapter is held for exclusive use
    u64 DeviceContext;                        // the kernel driver's device context
};
static_assert(sizeof(HWA_OS_DEVICE_DETAILS) == 272, "the details record is 272 bytes");

// Gives the adapter its details record and driver context; with exclusive use also marks the
// location in use. 0, or 0xC86A201A (in use), 0xC86A2013 (no memory), 0xC86A8001 (not an
// HWA_DEVICE), or the status of a failed network-driver stop.
HWA_STATUS _HwaInitializeAdapterOs(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                   HWA_ADAPTER_STRUCTURE* adapter, u32 initFlags);
// 0; runs after a successful family initialisation.
HWA_STATUS _HwaCompleteAdapterInitializationOs(HWA_ADAPTER_STRUCTURE* adapter);
// Undoes _HwaInitializeAdapterOs; 0.
HWA_STATUS _HwaReleaseAdapterOs(HWA_ADAPTER_STRUCTURE* adapter);
// Marks (TRUE) or unmarks (FALSE) the location in use by this library; the driver's result byte.
u8 _HwaSetAdapterInUseOs(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE_LOCATION* location, BOOLEAN inUse);
// FALSE: this layer always works through the kernel driver.
BOOLEAN _HwaIsDriverlessModeOs(void);
// Init flag 0x2000: nothing to do on this platform.
void _HwaForceBaseDriverModeOs(void);
// 0xC86A0007 ("Feature is not supported in current mode") on this platform.
HWA_STATUS _HwaCheckExclusiveResourcesOs(HWA_DEVICE* device, BOOLEAN* exclusive);
// Interrupt requests of the interrupt test, on the adapter's device context: the hook's and the
// unhook's status (1 when nothing was sent) and whether the driver saw an interrupt.
u32 _HwaInitializeInterruptsOs(HWA_ADAPTER_STRUCTURE* adapter);
u32 _HwaUninitializeInterruptsOs(HWA_ADAPTER_STRUCTURE* adapter);
u8 _HwaHasInterruptOccurredOs(HWA_ADAPTER_STRUCTURE* adapter);
// DMA memory for an adapter: the library's DMA allocation and release.
void* _HwaAllocateDeviceDmaMemoryOs(HWA_ADAPTER_STRUCTURE* adapter, u32 size, u32 alignment,
                                    u64* physicalAddress);
void _HwaFreeDeviceDmaMemoryOs(HWA_ADAPTER_STRUCTURE* adapter, void* virtualAddress);
