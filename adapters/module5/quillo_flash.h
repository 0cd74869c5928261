// The 40-gigabit flash behind the controller: where its window lies in the register BAR, the bit-banged
// serial interface and its grant, identification and mapping at open, and the reads through the firmware.
// The open's entries are declared in quillo_access.h.
#pragma once
#include "quillo_access.h"

// The flash id every identification path reports except the serial one.
#define HWA_QUILLO_FLASH_ID_FIRMWARE 0xFEFEu
// The flash-size search through the firmware: the first step and the smallest one.
#define HWA_QUILLO_FLASH_SEARCH_STEP 0x400000u
#define HWA_QUILLO_FLASH_SEARCH_GRAIN 0x1000u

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
