// The simulated 100-gigabit family's library glue: the family record behind the adapter, the device
// test, opening and releasing an adapter, register access, the AdminQ glue, the resets and the
// operation-table fill.
#pragma once
#include "device_i.h"
#include "shared/lorvex_type.h"

// The family record, one per open adapter; `Hw` first, so a pointer to it is also one to the shared
// code's structure.
struct HWA_LORVEX_ADAPTER_INTERFACE {
    lorvex_hw Hw;
    u8 AdminQRunning;      // 1 while the AdminQ is up
    u8 FlashOwnershipHeld; // library byte this family never sets
    u8 NvmProgrammingMode; // library byte this family never sets
};

HWA_LORVEX_ADAPTER_INTERFACE* _HwaLorvexGetInterface(HWA_ADAPTER_STRUCTURE* adapter);
HWA_LORVEX_ADAPTER_INTERFACE* _HwaLorvexInterfaceOf(HWA_ADAPTER_HANDLE handle);

// Registry entries.
u32 _HwaLorvexGetMacTypeFromPci(PCI_DEVICE* header);
BOOLEAN _HwaLorvexIsDeviceSupported(PCI_DEVICE* header);
// Stores the library MAC type of the adapter's PCI ids in the adapter and returns it.
u32 _HwaLorvexGetMacTypeFromAdapter(HWA_ADAPTER_STRUCTURE* adapter);

HWA_STATUS _HwaLorvexInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                       HWA_ADAPTER_HANDLE* handle, u32 initFlags);
HWA_STATUS _HwaLorvexReleaseAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaLorvexStartAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaLorvexStopAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaLorvexResetAdapter(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaLorvexResetAdapterEx(HWA_ADAPTER_HANDLE handle, u32 resetType);
HWA_STATUS _HwaLorvexGetMemoryAddress(HWA_ADAPTER_HANDLE handle, HWA_DEVICE* device, void** virtualAddress,
                                      u64* physicalAddress);
void* _HwaLorvexGetRegisterSetAddress(HWA_ADAPTER_HANDLE handle, u64* physicalAddress);
HWA_STATUS _HwaLorvexReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaLorvexWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
u32 _HwaLorvexGetModuleNumber(HWA_ADAPTER_HANDLE handle);
void _HwaLorvexInitializeFunctionTable(HWA_ADAPTER_HANDLE handle, u32 initFlags);

HWA_STATUS _HwaLorvexInitializeAdminQ(HWA_ADAPTER_HANDLE handle, u32 entries);
HWA_STATUS _HwaLorvexShutdownAdminQ(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaLorvexSendAdminQCmd(HWA_ADAPTER_HANDLE handle, void* descriptor, u32 descriptorSize,
                                   void* buffer, u16 bufferSize, BOOLEAN noWait);
HWA_STATUS _HwaLorvexReceiveAdminQCmd(HWA_ADAPTER_HANDLE handle, void* descriptor, u32 descriptorSize,
                                      void* buffer, u32 bufferSize, u16* pending);

// The shadow-RAM operations the fill stores (lorvex_eeprom.cpp): with EEPROM access, and always.
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvexShadowRamOperations;
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvexProgrammingModeOperations;
