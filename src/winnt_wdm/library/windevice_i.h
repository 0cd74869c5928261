// The per-adapter operating-system step of the Windows layer: the details record that hangs from an
// open adapter (driver device context, the path of the device's network interface, exclusive-use
// state), marking the function in use and stopping and restarting the adapter's own network driver
// for exclusive use, the interrupt and DMA legs of the device API, and the network connection name.
#pragma once
#include "device_i.h"
#include "hwadevice.h"
#include "hwahost/host.h"
#include "hwatypes.h"

#define HWA_OS_DEVICE_PATH_SIZE 260u

struct HWA_OS_DEVICE_DETAILS {
    char DevicePath[HWA_OS_DEVICE_PATH_SIZE]; // Win32 path of the network interface; empty when none
    u8 DriverStopped;                         // 1 while the adapter is held for exclusive use
    u64 DeviceContext;                        // the kernel driver's device context
};
static_assert(sizeof(HWA_OS_DEVICE_DETAILS) == 272, "the details record is 272 bytes");

#pragma pack(push, 1)
// The record sent to a network driver's own control device.
struct OID_INFO {
    u32 Oid;
    u8 Reserved[8];
    u64 Result;
};
#pragma pack(pop)
static_assert(sizeof(OID_INFO) == 20, "the object-identifier record is 20 bytes");

// Private object identifiers of the adapters' network drivers, and the public media-state one.
#define HWA_OID_STOP_ADAPTER 0xFF0201F6u
#define HWA_OID_START_ADAPTER 0xFF0201F5u
#define HWA_OID_CONTROL_DEVICE_NAME 0xFF0201A9u
#define HWA_OID_GEN_MEDIA_CONNECT_STATUS 0x00010114u
// Requests to a network driver: the global-statistics query and the control device's request.
#define HWA_IOCTL_NDIS_QUERY_GLOBAL_STATS 0x00170002u
#define HWA_IOCTL_NDIS_DRIVER_CONTROL 0x00172800u

// ---- the step itself --------------------------------------------------------------------------------
// Gives the adapter its details record and driver context; with exclusive use also marks the
// location in use and stops the network driver. 0, or 0xC86A201A (in use), 0xC86A2013 (no memory),
// 0xC86A8001 (not an HWA_DEVICE), or the status of a failed network-driver stop.
HWA_STATUS _HwaInitializeAdapterOs(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                   HWA_ADAPTER_STRUCTURE* adapter, u32 initFlags);
// 0; runs after a successful family initialisation.
HWA_STATUS _HwaCompleteAdapterInitializationOs(HWA_ADAPTER_STRUCTURE* adapter);
// Undoes _HwaInitializeAdapterOs (unmarks and restarts the network driver after exclusive use); 0.
HWA_STATUS _HwaReleaseAdapterOs(HWA_ADAPTER_STRUCTURE* adapter);
// Creates the driver context, binds it to the function and finds the device path.
void _HwaGetOsDeviceDetails(HWA_DEVICE_LOCATION* location, HWA_OS_DEVICE_DETAILS* details);
// Marks (TRUE) or unmarks (FALSE) the location in use by this library; the driver's result byte.
u8 _HwaSetAdapterInUseOs(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE_LOCATION* location, BOOLEAN inUse);
// FALSE: this layer always works through the kernel driver.
BOOLEAN _HwaIsDriverlessModeOs(void);
// Init flag 0x2000: nothing to do on this platform.
void _HwaForceBaseDriverModeOs(void);
// 0xC86A0007 ("Feature is not supported in current mode") on this platform.
HWA_STATUS _HwaCheckExclusiveResourcesOs(HWA_DEVICE* device, BOOLEAN* exclusive);

// ---- interrupts and DMA memory --------------------------------------------------------------------------
// Interrupt requests of the interrupt test, on the adapter's device context: the hook's and the
// unhook's status (1 when nothing was sent) and whether the driver saw an interrupt.
u32 _HwaInitializeInterruptsOs(HWA_ADAPTER_STRUCTURE* adapter);
u32 _HwaUninitializeInterruptsOs(HWA_ADAPTER_STRUCTURE* adapter);
u8 _HwaHasInterruptOccurredOs(HWA_ADAPTER_STRUCTURE* adapter);
// DMA memory for an adapter: the library's DMA allocation and release.
void* _HwaAllocateDeviceDmaMemoryOs(HWA_ADAPTER_STRUCTURE* adapter, u32 size, u32 alignment,
                                    u64* physicalAddress);
void _HwaFreeDeviceDmaMemoryOs(HWA_ADAPTER_STRUCTURE* adapter, void* virtualAddress);

// ---- the network interface in the registry --------------------------------------------------------------
// The interface's symbolic link of an enumerated location into 'path' (260 bytes); 1 when any read
// fails or the location is not enumerated.
HWA_STATUS _HwaGetNdisSymbolicLink(HWA_DEVICE_LOCATION* location, char* path);
// One string value of a local-machine key, as UTF-8 into 'buffer' of 'size' bytes; 0, or 1 on any
// failure.
HWA_STATUS _HwaReadRegistryString(const char* keyPath, const char* valueName, char* buffer, u32 size);
// The NetCfgInstanceId (and, when buffers are given, the description and the friendly name) of the
// network interface of the function with this instance id (without its "PCI\"). 1 when no interface
// belongs to it; 0xC86A2002 when its driver key or a value cannot be read.
HWA_STATUS _HwaGetAdapterNetCfgInstanceFromRegistry(const char* instanceId, char* id, u32 idSize,
                                                    char* description, u32 descriptionSize,
                                                    char* friendlyName, u32 friendlyNameSize);
// One value of a device-list member's driver key; 0 or 0xC86A2002.
HWA_STATUS _HwaReadDriverRegistryValueString(hwahost::Handle list, u32 member, const char* valueName,
                                             char* buffer, u32 size);
// One value of a devnode's software key; 0 or 0xC86A2002.
HWA_STATUS _HwaReadDriverRegistryValueStringByCfgMgr32(u32 devnode, const char* valueName, u32 bufferSize,
                                                       char* buffer);
// The Windows network connection name of the device; 1 for bad arguments or a failed read,
// 0xC86A0002 with the needed length when the buffer cannot hold the name and its terminator.
HWA_STATUS _HwaGetAdapterConnectionNameOs(HWA_DEVICE_LOCATION* location, char* buffer, u32* length);

// ---- the adapter's network driver -------------------------------------------------------------------------
// Sends one object identifier to the adapter's network driver (its "\\.\{guid}" device, else the device path,
// else through the driver's own control device); the low 32 bits of the answer go to *result when given.
HWA_STATUS _HwaIssueWindowsOid(HWA_ADAPTER_STRUCTURE* adapter, const char* path, u32 oid, u32* result);
// Stop or start through the private identifiers, falling back to the management interface.
HWA_STATUS _HwaStopNdisDriver(HWA_ADAPTER_STRUCTURE* adapter, HWA_OS_DEVICE_DETAILS* details);
HWA_STATUS _HwaStartNdisDriver(HWA_ADAPTER_STRUCTURE* adapter, HWA_OS_DEVICE_DETAILS* details);
// On-demand stop (status) and restart (TRUE on success) of an open adapter's network driver.
HWA_STATUS _HwaStopAdapterDriverOs(HWA_ADAPTER_STRUCTURE* adapter);
BOOLEAN _HwaStartAdapterDriverOs(HWA_ADAPTER_STRUCTURE* adapter);
// TRUE when the network driver reports the media connected.
BOOLEAN _HwaIsNdisLinkUp(HWA_ADAPTER_STRUCTURE* adapter, const char* path);

// ---- the management interface -----------------------------------------------------------------------------
struct HWA_WMI_CONNECTION {
    hwahost::Handle Locator;
    hwahost::Handle Services;
    u8 ComInitialized; // this connection initialised COM on the thread and undoes it
};
HWA_STATUS _HwaWmiConnectNamespace(HWA_WMI_CONNECTION* connection);
void _HwaWmiDisconnectNamespace(HWA_WMI_CONNECTION* connection);
// Stops (TRUE) or starts (FALSE) the adapter's network driver through its management classes.
HWA_STATUS _HwaWmiStopStartDriver(HWA_ADAPTER_STRUCTURE* adapter, BOOLEAN stop);
