// The 10-gigabit adapter module's flash: mapping the flash window and identifying the part at adapter
// initialisation, the usable flash size, the erase opcodes the hardware uses, sector and device erase
// through the flash-access register, flash ownership, the NVM programming mode, the firmware version and
// recovery mode, and the flash operations of the t105 family.
//
// The flash is reached three ways: read through the mapped window, bit-banged through the SPI lines of
// the flash-access register (with the hardware's request/grant handshake), or on the t105 and later
// through firmware host-interface commands (tundro_flash_hostif.cpp).
#pragma once
#include "device_i.h"

// NVM programming modes.
#define HWA_TUNDRO_NVM_MODE_NORMAL 0u
#define HWA_TUNDRO_NVM_MODE_FIRMWARE_VALID 1u
#define HWA_TUNDRO_NVM_MODE_NO_NVM 2u
#define HWA_TUNDRO_NVM_MODE_FIRMWARE_CORRUPTED 4u

// The first window mapped for identification, and the sector the flash operations count in.
#define HWA_TUNDRO_FLASH_ID_WINDOW_BYTES 0x5555u
#define HWA_TUNDRO_FLASH_SECTOR_BYTES 0x1000u

// Adapter initialisation: the bit-bang map and the access hooks into the flash description.
void _HwaTundroPrepareFlashAccess(HWA_ADAPTER_STRUCTURE* adapter);
// Maps the flash, identifies the part and works out the usable size; 0xC86A200D without flash access,
// flash address or (t105 on) an NVM part of the flash.
HWA_STATUS _HwaTundroMapAndIdFlash(HWA_ADAPTER_STRUCTURE* adapter);
// The access hooks of the serial-flash layer. The pre-access hook takes read ownership and the hardware
// grant of the lines; without the grant the request is taken back and the access does not happen.
HWA_STATUS _HwaTundroFlashPreAccess(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroFlashPostAccess(HWA_ADAPTER_HANDLE handle);
// Programs FLOP from the bound part's erase opcodes when it differs; 0.
u32 _HwaTundroSetFlashOpcodes(HWA_ADAPTER_STRUCTURE* adapter);

HWA_STATUS _HwaTundroGetFlashAddress(HWA_ADAPTER_HANDLE handle, void** window, u64* physicalAddress);
HWA_STATUS _HwaTundroGetFlashSize(HWA_ADAPTER_HANDLE handle, u32* size);
HWA_STATUS _HwaTundroGetFlashId(HWA_ADAPTER_HANDLE handle, u16* id);
HWA_STATUS _HwaTundroGetFlashInfoStructure(HWA_ADAPTER_HANDLE handle, HWA_FLASH_INFO* info);
// The flash size the NVM words say, in bytes.
u32 _HwaTundroGetEepromFlashSize(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroFlashWriteEnable(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroFlashWriteDisable(HWA_ADAPTER_HANDLE handle);

// One 4-KB sector (below 512) or the whole device (TUNDRO_FLA_WHOLE_DEVICE) erased through the
// flash-access register; the caller holds write ownership. 1 for a sector out of range, 0xC86A2051
// when the busy bit does not clear. The EEPROM/flash control register is restored.
HWA_STATUS _HwaTundroFlaErase(HWA_ADAPTER_STRUCTURE* adapter, u32 sector);
HWA_STATUS _HwaTundroEraseFlashImage(HWA_ADAPTER_HANDLE handle);
// Erases the 4-KB sectors over [offset, offset + length); the offset must be sector aligned (else 1).
// Ownership is given up for 5 ms after every fourth sector so that the firmware can use the flash.
HWA_STATUS _HwaTundroEraseFlashRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length);
// Flash ownership: the SW/FW NVM semaphore (t104 on), nothing on the t102.
HWA_STATUS _HwaTundroAcquireFlashOwnership(HWA_ADAPTER_HANDLE handle, BOOLEAN write);
HWA_STATUS _HwaTundroReleaseFlashOwnership(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaTundroT102AcquireFlashOwnership(HWA_ADAPTER_HANDLE handle, BOOLEAN write);
HWA_STATUS _HwaTundroT102ReleaseFlashOwnership(HWA_ADAPTER_HANDLE handle);

u32 _HwaTundroGetNvmProgrammingMode(HWA_ADAPTER_HANDLE handle);
// "REV:<major>.<minor>" from the firmware module (t105 on); `version` holds 64 characters.
HWA_STATUS _HwaT105GetFirmwareVersion(HWA_ADAPTER_HANDLE handle, void* version);
HWA_STATUS _HwaTundroGetFirmwareRecoveryMode(HWA_ADAPTER_HANDLE handle, u32* mode);
// Flash verification on the t104 starts behind the two shadow-RAM banks.
HWA_STATUS _HwaTundroGetFlashVerifyStartOffset(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32* offset);
HWA_STATUS _HwaTundroReloadExternalPhyFirmware(HWA_ADAPTER_HANDLE handle);

// The flash operations of the t105 family (MAC types above the t104).
void _HwaTundroFillFlashFunctions(HWA_ADAPTER_STRUCTURE* adapter);
