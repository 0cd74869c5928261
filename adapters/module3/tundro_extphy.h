// Shared resources of a 10-gigabit port and its external PHY: the PHY flash and the PHY's management
// interface (ownership), the external PHY's and the port firmware's versions, the firmware's validity,
// the PHY-reset veto, over-temperature, the thermal sensors, the Ocfab side-band registers, and the
// family's two primitives of the external copper PHY's flash driver (one page write under the PHY
// semaphore, the whole-image read).
//
// Every function takes the adapter handle first. The PHY's NVR interface and MDIO bus are shared with
// the firmware and the other port: every NVR sequence runs under the software/firmware semaphore with
// the port's PHY bit and TUNDRO_SWFW_PHY_TOKEN; the flash itself is arbitrated one level higher by the
// adapter's NVM/flash ownership.
#pragma once
#include "device_i.h"
#include "hwatypes.h"

// The NVM/flash ownership for writing arbitrates the PHY flash; failures are the ownership's status.
HWA_STATUS _HwaTundroAcquirePhyFlashOwnership(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroReleasePhyFlashOwnership(HWA_ADAPTER_HANDLE handle);
// The port's PHY semaphore bit with the token: 0 (also when already held), or 0xC86A0004 after ten
// refusals 10 ms apart. The release gives back only what the register shows held; it returns 0.
HWA_STATUS _HwaTundroAcquirePhyInterfaceOwnership(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroReleasePhyInterfaceOwnership(HWA_ADAPTER_HANDLE handle);
// The external PHY's firmware version word (PHY types with one); 0xC86A0005 for other PHYs.
HWA_STATUS _HwaTundroGetExternalPhyFirmwareVersion(HWA_ADAPTER_HANDLE handle, u16* version);
// "DATE:<d>-<d>-<d> REV:<d>.<d>" from the firmware module in the flash, into a 64-byte buffer.
HWA_STATUS _HwaTundroGetFirmwareVersion(HWA_ADAPTER_HANDLE handle, void* version);
// *(u32*)corrupted: 0 valid, 1 corrupted; 1 for a null output.
HWA_STATUS _HwaTundroGetFirmwareStatus(HWA_ADAPTER_HANDLE handle, void* corrupted);
// 1 when the adapter was opened with the family option 0x10 and the firmware vetoes PHY resets.
BOOLEAN _HwaTundroIsPhyResetBlocked(HWA_ADAPTER_HANDLE handle);
// *overheated 1 or 0; the first always returns 0, the second the alarm read's status.
HWA_STATUS _HwaTundroCheckOverheating(HWA_ADAPTER_HANDLE handle, u8* overheated);
HWA_STATUS _HwaT106TCheckOverheating(HWA_ADAPTER_HANDLE handle, u8* overheated);
// Three sensor records of four bytes (location, temperature, caution and maximum operating thresholds)
// as the shared code holds them; 0xC86A0003 when the sensors cannot be read or the buffer is null.
HWA_STATUS _HwaTundroReadThermalData(HWA_ADAPTER_HANDLE handle, void* data);
// Side-band registers: target 0-7, register 0-0xFFFF (else 1); 0xC86A4012 when the access fails.
HWA_STATUS _HwaTundroReadSbOcfabRegister(HWA_ADAPTER_HANDLE handle, u32 reg, u32 target, u32* value);
HWA_STATUS _HwaTundroWriteSbOcfabRegister(HWA_ADAPTER_HANDLE handle, u32 reg, u32 target, u32 value);
// One 256-byte page of the external PHY's flash (the family's private page writer): 0, 0xC86A0009 when
// the PHY semaphore is refused, 0xC86A2007 when an NVR register access fails, 0xC86A0004 when a command
// or the flash stays busy. A page that fails part-way keeps its earlier dwords.
HWA_STATUS _HwaTundroWriteAquantiaPhyFlashPage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                               u32 pageOffset);
// The first `length` bytes of the external PHY's flash; the PHY semaphore is given back for 50 ms after
// every kilobyte. 0xC86A0009 when it cannot be taken (again).
HWA_STATUS _HwaTundroReadAquantiaPhyFlashImage(HWA_ADAPTER_HANDLE handle, u8* buffer, u32 length,
                                               HWA_PROGRESS_CALLBACK progress);
