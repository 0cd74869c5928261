// Module 9 glue: the programmable adapter's device test, open and release, its register window and the
// operation-table fill. The adapter's family record is the shared code's drisk_hw itself.
#pragma once
#include "device_i.h"
#include "hwadevice.h"
#include "hwatypes.h"
#include "shared/drisk_type.h"

// The shared code's record of an adapter (its family record), NULL when there is none.
drisk_hw* _HwaDriskGetHw(HWA_ADAPTER_STRUCTURE* adapter);

// Registry entries.
BOOLEAN _HwaDriskIsDeviceSupported(PCI_DEVICE* header);
// HWA_DRISK_MAC_PROGRAMMABLE or 0 (also when the temporary record cannot be allocated).
u32 _HwaDriskGetMacTypeFromPci(PCI_DEVICE* header);
// HWA_DRISK_MAC_PROGRAMMABLE when the vendor is the family's and the shared code classifies the device.
u32 _HwaDriskGetMacTypeFromSharedCode(drisk_hw* hw);
// The library MAC type of the adapter's PCI ids, stored in the adapter; 0 when none.
u32 _HwaDriskGetMacTypeFromAdapter(HWA_ADAPTER_STRUCTURE* adapter);

HWA_STATUS _HwaDriskInitializeAdapter(HWA_DEVICE_LOCATION location, HWA_DEVICE* device,
                                      HWA_ADAPTER_HANDLE* handle, u32 initFlags);
HWA_STATUS _HwaDriskReleaseAdapter(HWA_ADAPTER_HANDLE handle);
// Changes nothing on the device.
HWA_STATUS _HwaDriskResetAdapter(HWA_ADAPTER_HANDLE handle);
void* _HwaDriskGetRegisterSetAddress(HWA_ADAPTER_HANDLE handle, u64* physicalAddress);
u32 _HwaDriskGetModuleNumber(HWA_ADAPTER_HANDLE handle);
// A dword of the 4-KB window: 1 without a value pointer, 0xC86A2006 for an access not wholly inside it.
HWA_STATUS _HwaDriskReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaDriskWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value);
// 0 while the device answers (its semaphore register, bit 31 reserved, never reads all ones on a live
// device); HWA_CANNOT_ACCESS_REGISTERS once it no longer decodes its window. The open asks it.
HWA_STATUS _HwaDriskDeviceAnswers(HWA_ADAPTER_HANDLE handle);
// No flash is reached through the library: size 0 and "Flash does not exist".
HWA_STATUS _HwaDriskGetFlashSize(HWA_ADAPTER_HANDLE handle, u32* size);
void _HwaDriskInitializeFunctionTable(HWA_ADAPTER_HANDLE handle, u32 initFlags);

// Maps the register window (4096 bytes of the device's third memory resource) unless the adapter has
// it mapped already; the adapter's window stays NULL when there is no resource or no full mapping.
void _HwaDriskGetMemoryAddress(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device);
// The fixed description of the device's protected flash.
void _HwaDriskInitializeFlashInfo(HWA_ADAPTER_STRUCTURE* adapter);

// The protected flash as the open describes it.
#define HWA_DRISK_FLASH_ID 0xFEFEu
#define HWA_DRISK_FLASH_BYTES 0x100000u
#define HWA_DRISK_FLASH_LARGE_SECTOR 0x10000u
#define HWA_DRISK_FLASH_STRATEGY_PROTECTED 2u
