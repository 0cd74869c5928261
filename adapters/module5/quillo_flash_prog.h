// The first-generation flash programmed by the host through the controller's registers, when the NVM is
// blank or the firmware is a debug build: 4 KB sector erase, read and rewrite, the whole-flash erase, region
// erases and writes, and the whole-image write through the EMP's byte writer.
#pragma once
#include "quillo_access.h"

// The flash's sector as the register path and the blank-flash code use it.
#define HWA_QUILLO_FLASH_SECTOR_BYTES 0x1000u
// WriteFlashImageEx flags: bit 0 no erase first; bit 1 neither the device's MAC addresses kept nor the
// checksum updated.
#define HWA_QUILLO_IMAGE_NO_ERASE 0x1u
#define HWA_QUILLO_IMAGE_NO_PRESERVE 0x2u
// The shortest whole image the writers take.
#define HWA_QUILLO_IMAGE_MIN_BYTES 0x20000u

// The 4 KB sector `sector` erased by the register erase: 0xC86A2051 when the flash is busy before it or the
// erase does not end within 2 s.
HWA_STATUS _HwaQuilloEraseFlashSector(HWA_ADAPTER_HANDLE handle, u32 sector);
// The sector's 4096 bytes into `buffer` (`*size` at least 4096, set to 4096).
HWA_STATUS _HwaQuilloReadFlashSector(HWA_ADAPTER_HANDLE handle, u32 sector, u8* buffer, u32* size);
// The sector erased and written with the 4096 bytes of `buffer` (`size` at least 4096).
HWA_STATUS _HwaQuilloWriteFlashSector(HWA_ADAPTER_HANDLE handle, u32 sector, const u8* buffer, u32 size);

HWA_STATUS _HwaQuilloEraseFlashImage(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloEraseFlashRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 size);
HWA_STATUS _HwaQuilloWriteFlashRegion(HWA_ADAPTER_HANDLE handle, u8* data, u32 length, u32 offset,
                                      HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaQuilloWriteFlashRegionEx(HWA_ADAPTER_HANDLE handle, u8* data, u32 length, u32 offset,
                                        u32 flags, HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaQuilloWriteFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                     HWA_PROGRESS_CALLBACK progress);
// The whole image from offset 0 (0x20000 up to the flash size, else 1). A flash that held an image (its
// first 10 bytes not all 0xFF) gets the device's MAC addresses in the image's SR (the caller's buffer is
// changed) and its checksum updated afterwards, unless flags bit 1.
HWA_STATUS _HwaQuilloWriteFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                       HWA_PROGRESS_CALLBACK progress);

// ---- what the register path and the SPI controller's writer share ---------------------------------------
// TRUE when the flash's first 10 bytes are not all 0xFF (a failed read counts as erased).
BOOLEAN _HwaQuilloFlashHoldsImage(HWA_ADAPTER_HANDLE handle);
// The checks of a whole image: a buffer, 0x20000 ≤ length ≤ the flash size (and ≤ 16 MB, the widest EMP
// address), a multiple of `unit`; 1 otherwise.
HWA_STATUS _HwaQuilloCheckWholeImage(HWA_ADAPTER_HANDLE handle, const u8* image, u32 length, u32 unit);
// The device's MAC addresses written into the SR (module 0) of a new image.
HWA_STATUS _HwaQuilloKeepMacAddressesInImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                             const char* locateError);
