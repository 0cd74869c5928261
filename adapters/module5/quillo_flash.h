// The 40-gigabit flash behind the controller: where its window lies in the register BAR, the bit-banged
// serial interface and its grant, identification and mapping at open, and the reads through the firmware.
// The open's entries are declared in quillo_access.h.
#pragma once
#include "quillo_access.h"

// The flash id every identification path reports except the serial one.
#define HWA_QUILLO_FLASH_ID_FIRMWARE 0xFEFEu
// The default wait of the busy check: 500 ms in 10 ms steps.
#define HWA_QUILLO_FLASH_BUSY_TIMEOUT_MS 500u
#define HWA_QUILLO_FLASH_BUSY_STEP_MS 10u
// The flash-size search through the firmware: the first step and the smallest one.
#define HWA_QUILLO_FLASH_SEARCH_STEP 0x400000u
#define HWA_QUILLO_FLASH_SEARCH_GRAIN 0x1000u

// Whether the host may drive the flash through the controller's registers itself: only with a blank NVM
// or a debug firmware (otherwise the firmware owns the flash and ignores the host's commands).
BOOLEAN _HwaQuilloHostMayDriveFlash(HWA_ADAPTER_HANDLE handle);
// The bytes of flash the library reaches: the part as identified, no more than the size it reports (the
// window's); 0 when the flash is not known.
u32 _HwaQuilloFlashBytes(HWA_ADAPTER_HANDLE handle);
// The host's access grant to the flash interface: only with a blank NVM or a debug firmware, else
// 0xC86A2014 with the register untouched; 0xC86A2014 too when the grant does not come.
HWA_STATUS _HwaQuilloAcquireFlashRegisterAccess(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloReleaseFlashRegisterAccess(HWA_ADAPTER_HANDLE handle);
// The hooks around every bit-banged transaction.
HWA_STATUS _HwaQuilloSerialFlashPreAccess(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloSerialFlashPostAccess(HWA_ADAPTER_HANDLE handle);
// The flash size as the base driver knows it: the description's, else probes at 8, 4 and 2 MB;
// 0xC86A200D with size 0 when none answers.
HWA_STATUS _HwaQuilloBaseDriverGetFlashSize(HWA_ADAPTER_HANDLE handle, u32* size);

// TRUE when the flash is still busy after `timeoutMs` (0: the default), read at once and then every
// `intervalMs` (0: the default). The first generation is busy while its flash access register shows FL_BUSY
// with the host's request granted; a flash behind the SPI controller while that controller is busy.
BOOLEAN _HwaQuilloIsFlashBusy(HWA_ADAPTER_HANDLE handle, u32 timeoutMs, u32 intervalMs);
// Clears the serial flash's block protection when its status register shows any (first generation).
void _HwaQuilloUnprotectFlash(HWA_ADAPTER_HANDLE handle);

// ---- the flash operations in each access path -----------------------------------------------------------
// The fill installs one path per adapter: reads through the mapped window, else (blank NVM) the bit-banged
// interface, else the firmware (quillo_access.h); writes only with a blank NVM or a debug firmware, through
// the window when it is mapped and the NVM is blank, else through the EMP's byte writer.

// The window after the busy check: 0xC86A2052 for a flash busy for the default wait.
HWA_STATUS _HwaQuilloMemReadFlash32(HWA_ADAPTER_HANDLE handle, u32 address, u32* value);
HWA_STATUS _HwaQuilloMemReadFlash16(HWA_ADAPTER_HANDLE handle, u32 address, u16* value);
HWA_STATUS _HwaQuilloMemReadFlash8(HWA_ADAPTER_HANDLE handle, u32 address, u8* value);
// The serial interface inside the host's access grant; 0xC86A2052 when the grant does not come. Wider
// values are little-endian.
HWA_STATUS _HwaQuilloSerialReadFlash32(HWA_ADAPTER_HANDLE handle, u32 address, u32* value);
HWA_STATUS _HwaQuilloSerialReadFlash16(HWA_ADAPTER_HANDLE handle, u32 address, u16* value);
HWA_STATUS _HwaQuilloSerialReadFlash8(HWA_ADAPTER_HANDLE handle, u32 address, u8* value);
// Bytes through the window after the busy check (0xC86A2051 busy); wider values little-endian, byte by
// byte, the first failure returned.
HWA_STATUS _HwaQuilloMemWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 address, u32 value);
HWA_STATUS _HwaQuilloMemWriteFlash16(HWA_ADAPTER_HANDLE handle, u32 address, u16 value);
HWA_STATUS _HwaQuilloMemWriteFlash8(HWA_ADAPTER_HANDLE handle, u32 address, u8 value);
// Bytes through the EMP's writer: 0xC86A2014 when it never gets ready, 0xC86A2051 when a write is not
// done in time. Wider values big-endian (most significant byte at the lowest address), as the EMP takes
// them, byte by byte, the first failure returned.
HWA_STATUS _HwaQuilloEmpWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 address, u32 value);
HWA_STATUS _HwaQuilloEmpWriteFlash16(HWA_ADAPTER_HANDLE handle, u32 address, u16 value);
HWA_STATUS _HwaQuilloEmpWriteFlash8(HWA_ADAPTER_HANDLE handle, u32 address, u8 value);
