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

// The 4 KB sector `sector` erased by the register erase: 1 for a sector number beyond the register's 11
// bits (nothing erased), 0xC86A2051 when the flash is busy before it or the erase does not end within 2 s.
HWA_STATUS _HwaQuilloEraseFlashSector(HWA_ADAPTER_HANDLE handle, u32 sector);
// The sector's 4096 bytes into `buffer` (`*size` at least 4096, set to 4096).
HWA_STATUS _HwaQuilloReadFlashSector(HWA_ADAPTER_HANDLE handle, u32 sector, u8* buffer, u32* size);
// The sector erased and written with the 4096 bytes of `buffer` (`size` at least 4096), in place: a change
// of the shadow RAM goes through _HwaQuilloCommitBank instead, which a power cut cannot leave half done.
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
// first 10 bytes not all 0xFF) gets the device's MAC addresses in the image's SR and its checksum made good
// (the caller's buffer is changed), unless flags bit 1. Over a flash with a valid bank the image goes in as
// _HwaQuilloWriteImageOverBank writes it (flag bit 0 then only leaves the flash past the image as it is);
// over any other flash in place, after the whole-flash erase unless flag bit 0.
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

// ---- writes that a power cut cannot leave half done ------------------------------------------------------
// How a writer reaches the host-programmed flash: a 4 KB sector erase, and a program of erased flash with
// `length` bytes at `offset` (a multiple of 4 both; bytes the erase left as they are need not be sent).
typedef struct {
    HWA_STATUS (*EraseSector)(HWA_ADAPTER_HANDLE handle, u32 sector);
    HWA_STATUS (*Program)(HWA_ADAPTER_HANDLE handle, u32 offset, const u8* bytes, u32 length);
} HWA_QUILLO_FLASH_WRITER;

// The writer the adapter's sector rewrites use (register path, or the second generation's SPI controller).
const HWA_QUILLO_FLASH_WRITER* _HwaQuilloSectorWriter(HWA_ADAPTER_HANDLE handle);
// Erases the sectors of `length` bytes at `offset` (whole sectors both) and programs `bytes` into them, the
// first `heldBack` bytes only after the rest reads back right; 0xC86A2051 when the flash then holds anything
// else.
HWA_STATUS _HwaQuilloRewriteFlash(HWA_ADAPTER_HANDLE handle, const HWA_QUILLO_FLASH_WRITER* writer,
                                  u32 offset, const u8* bytes, u32 length, u32 heldBack);
// The 64 KB `bank` (its word 0 marked valid, else 0xC86A2010) written into the bank at `target`, read back,
// marked valid, and only then the mark of the bank at `old` taken away: a power cut leaves the old bank the
// valid one, both marked (bank 0 loads, and both verify) or the new one alone.
HWA_STATUS _HwaQuilloCommitBank(HWA_ADAPTER_HANDLE handle, const HWA_QUILLO_FLASH_WRITER* writer,
                                const u8* bank, u32 target, u32 old);
// The valid mark of the bank at `bank` taken away by a program of its first bytes (nothing else of the bank
// changes); 0xC86A2051 when the mark is still there afterwards.
HWA_STATUS _HwaQuilloClearBankMark(HWA_ADAPTER_HANDLE handle, const HWA_QUILLO_FLASH_WRITER* writer,
                                   u32 bank);
// The bank the loader takes: bank 0 when marked valid, else bank 1 when marked; FALSE when neither is.
BOOLEAN _HwaQuilloFlashLoadedBank(HWA_ADAPTER_HANDLE handle, u32* bank);
// A whole image (0x20000 bytes at least) written with `writer` over a flash whose loaded bank is `old`:
// everything past the banks first, then the image's valid bank through a bank commit into the other bank,
// then the rest of both banks as the image has them, each bank's first bytes last. `erasePastEnd` also
// erases the flash beyond the image. An image without a valid bank is refused (0xC86A2010), the flash as it
// was.
HWA_STATUS _HwaQuilloWriteImageOverBank(HWA_ADAPTER_HANDLE handle, const HWA_QUILLO_FLASH_WRITER* writer,
                                        const u8* image, u32 length, u32 old, BOOLEAN erasePastEnd,
                                        HWA_PROGRESS_CALLBACK progress);
// A whole image programmed in place into a flash with no valid bank (erased as the caller asked), the
// banks' first bytes last: a cut leaves no bank marked valid and the first bytes erased, a flash the next
// run takes as blank.
HWA_STATUS _HwaQuilloWriteImageInPlace(HWA_ADAPTER_HANDLE handle, const HWA_QUILLO_FLASH_WRITER* writer,
                                       const u8* image, u32 length, HWA_PROGRESS_CALLBACK progress);
// The checksum of the image's valid bank made good (after the device's addresses went into it).
HWA_STATUS _HwaQuilloSealImageBank(u8* image, u32 length);
