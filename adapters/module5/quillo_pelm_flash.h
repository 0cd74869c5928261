// The second-generation controller's flash behind its SPI controller, driven by the host when the NVM is
// blank or the firmware is a debug build: reads and writes of up to 64 bytes, 4 KB sector erases, the
// whole-flash erase and image write, and the flash-size search of a debug firmware.
#pragma once
#include "quillo_access.h"
#include "quillo_flash_prog.h"

// Reads and writes take a multiple of 4 bytes, at most 64 (1 otherwise).
HWA_STATUS _HwaPelmReadFlash(HWA_ADAPTER_HANDLE handle, u32 offset, u8* buffer, u8 size);
HWA_STATUS _HwaPelmReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value);
HWA_STATUS _HwaPelmReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value);
HWA_STATUS _HwaPelmReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value);
HWA_STATUS _HwaPelmWriteFlash(HWA_ADAPTER_HANDLE handle, u32 offset, const u8* data, u32 size);
HWA_STATUS _HwaPelmWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 data);
// 1 for a sector at or beyond the flash size (the controller untouched).
HWA_STATUS _HwaPelmEraseFlashSector(HWA_ADAPTER_HANDLE handle, u32 sector);
// The sector erased and rewritten in place, 64 bytes a write.
HWA_STATUS _HwaPelmWriteFlashSector(HWA_ADAPTER_HANDLE handle, u32 sector, const u8* buffer, u32 size);
// With a debug firmware, the first call sizes the flash and maps the window again to it; every call
// reports the mapped length.
HWA_STATUS _HwaPelmGetFlashSize(HWA_ADAPTER_HANDLE handle, u32* size);
// The flash's end found by a binary search of 4-byte reads (0 when none answers); always 0.
HWA_STATUS _HwaPelmDiscoverFlashSize(HWA_ADAPTER_HANDLE handle, u32* size);
HWA_STATUS _HwaPelmEraseFlashImage(HWA_ADAPTER_HANDLE handle);
// Sector erases and dword programs (erased dwords not sent, each tried four times) for the writes that keep
// a valid bank through a power cut.
const HWA_QUILLO_FLASH_WRITER* _HwaPelmFlashWriter();
HWA_STATUS _HwaPelmWriteFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                   HWA_PROGRESS_CALLBACK progress);
// The whole image as _HwaQuilloWriteFlashImageEx writes it (length a multiple of 4), under the flash's
// write ownership.
HWA_STATUS _HwaPelmWriteFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                     HWA_PROGRESS_CALLBACK progress);
