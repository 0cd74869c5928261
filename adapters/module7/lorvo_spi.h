// The 100-gigabit family's register-level route to the flash, the controller's SPI flash controller,
// which serves the flash reads where the firmware's NVM commands do not (a blank flash, a debug
// firmware): byte, word and dword reads and the valid shadow-RAM bank found through them.
#pragma once
#include "device_i.h"
#include "hwastatus.h"

// Polls the controller's busy bit every `stepUs` (0: 10000) for up to `limitUs` (0: 500000); TRUE when it
// is still busy at the limit (or cannot be read), FALSE as soon as it reads idle.
BOOLEAN _HwaLorvoSpiWaitWhileBusy(HWA_ADAPTER_HANDLE handle, u32 limitUs, u32 stepUs);
// One read transfer of `count` bytes (4 to 64, whole dwords, inside one 64-byte line; else 1 with no
// register touched): 0xC86A2014 when the controller is busy before it starts, 0xC86A2052 when it stays busy
// or reports an error four times over.
HWA_STATUS _HwaLorvoSpiReadFlash(HWA_ADAPTER_HANDLE handle, u32 offset, u8* buffer, u8 count);
// Through the aligned dword that holds them; the word read refuses an odd offset and the dword read an
// unaligned one with 1.
HWA_STATUS _HwaLorvoSpiReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS _HwaLorvoSpiReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaLorvoSpiReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
// The flash offset of the valid shadow-RAM bank, its marks read through the SPI controller.
HWA_STATUS _HwaLorvoSpiGetShadowRamValidBankOffset(HWA_ADAPTER_HANDLE handle, u32* offset);
