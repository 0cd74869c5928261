// The 40-gigabit adapter's EEPROM: the shadow RAM (SR), the firmware's RAM copy of the NVM's basic bank.
// Words are read through the shared code under read ownership and written by NVM update commands under
// write ownership, each followed by the firmware's completion event; the software checksum is computed
// here and written as word 0x3F with the last-command flag, which makes the firmware commit the SR to
// flash. With a blank NVM the words go through the SR control registers instead, without the firmware.
// The base-driver forms hand every request to the operating system's network driver.
#pragma once
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_access.h"

// SR words this group reads besides those of the checksum rule (shared/quillo_nvm.h).
#define HWA_QUILLO_SR_NVM_MAP_VERSION 0x29u   // bits 15:12 major, 7:0 minor; 0xFFFF unreadable
#define HWA_QUILLO_SR_LAYOUT_VERSION_2 0x2Bu  // 0xFFFF reads as 0
#define HWA_QUILLO_SR_WORD_UNREADABLE 0xFFFFu // an erased word
// Text of the NVM and map versions: at least this many characters.
#define HWA_QUILLO_NVM_VERSION_TEXT 64u
// What the firmware's post-update reset level asks for after a module-14 update.
#define HWA_QUILLO_RESET_NONE 0u
#define HWA_QUILLO_RESET_POWER_CYCLE 1u
#define HWA_QUILLO_RESET_REBOOT 2u

// ---- the EEPROM operations of the table (normal route) ---------------------------------------------------
// The SR size in words; without EEPROM access (init flag bit 29) size 0 with a message and 0. 1 for NULL.
HWA_STATUS _HwaQuilloGetShadowRamSize(HWA_ADAPTER_HANDLE handle, u32* size);
// One word under read ownership: 1 beyond the SR (no ownership taken), 0xC86A2029 for a failed read.
HWA_STATUS _HwaQuilloReadShadowRam16(HWA_ADAPTER_HANDLE handle, u32 word, u16* value);
// 1 for NULL, count 0 or a range beyond the SR; 0xC86A0003 when the firmware does not allow the read.
HWA_STATUS _HwaQuilloReadShadowRamBuffer16(HWA_ADAPTER_HANDLE handle, u32 first, u32 count, u16* buffer);
// One word by an NVM update and its completion event (blank mode: the SR control registers). 1 beyond
// the SR, 0xC86A203E for a read-only word, 0xC86A200C for any other refusal or a register time-out.
HWA_STATUS _HwaQuilloWriteShadowRam16(HWA_ADAPTER_HANDLE handle, u32 word, u16 value);
// Pieces of at most 2048 words, each with its own ownership and completion; a refused piece goes word by
// word, leaving read-only words as they are. 0xC86A201B no size, 1 larger than the SR, 0xC86A200A range.
HWA_STATUS _HwaQuilloWriteShadowRamBuffer16(HWA_ADAPTER_HANDLE handle, u32 first, u32 count, u16* buffer);
// The same through the SR control registers, for a blank NVM.
HWA_STATUS _HwaQuilloSrRegWriteShadowRamBuffer16(HWA_ADAPTER_HANDLE handle, u32 first, u32 count,
                                                 u16* buffer);
// Writes the computed checksum as word 0x3F with the last-command flag, and once more when the SR's sum
// changed meanwhile. 0xC86A200C for a failed computation or write; the completion wait's status.
HWA_STATUS _HwaQuilloUpdateShadowRamSwChecksum(HWA_ADAPTER_HANDLE handle);
// 0xC86A202A when the checksum cannot be computed (calculate) or word 0x3F does not match (verify).
HWA_STATUS _HwaQuilloCalculateShadowRamSwChecksum(HWA_ADAPTER_HANDLE handle, u16* checksum);
HWA_STATUS _HwaQuilloVerifyShadowRamSwChecksum(HWA_ADAPTER_HANDLE handle);
// "M.mm MAPM.mm" from words 0x18 and 0x29 of the device / of an image (the device for a NULL image).
HWA_STATUS _HwaQuilloGetNvmVersionString(HWA_ADAPTER_HANDLE handle, char* text);
HWA_STATUS _HwaQuilloGetNvmMapVersionString(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, char* text);
// Words 0x2E:0x2D (lorcore's lor_read_zizare_id). A failed word read is returned and the id not set.
HWA_STATUS _HwaQuilloReadZIzareId(HWA_ADAPTER_HANDLE handle, u32* id);
// Both words, then the checksum; the first failure is returned (lorcore's lor_write_zizare_id).
HWA_STATUS _HwaQuilloWriteZIzareId(HWA_ADAPTER_HANDLE handle, u32 id);
// TRUE for a word that holds a pointer in the SR of the adapter's MAC type.
BOOLEAN _HwaQuilloIsShadowRamPointerWord(HWA_ADAPTER_HANDLE handle, u32 word);
// The private GetValue operation: 52.
HWA_STATUS _HwaQuilloPrivGetValue(u32* value);

// ---- base-driver forms (installed only in base-driver mode, which this library never enters) ----------
HWA_STATUS _HwaQuilloBaseDriverReadEeprom16(HWA_ADAPTER_HANDLE handle, u32 word, u16* value);
HWA_STATUS _HwaQuilloBaseDriverReadEepromBuffer16(HWA_ADAPTER_HANDLE handle, u32 first, u32 count,
                                                  u16* buffer);
HWA_STATUS _HwaQuilloBaseDriverWriteEeprom16(HWA_ADAPTER_HANDLE handle, u32 word, u16 value);
HWA_STATUS _HwaQuilloBaseDriverUpdateEepromChecksum(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloBaseDriverVerifyShadowRamSwChecksum(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaQuilloBaseDriverUpdateSRChecksum(HWA_ADAPTER_HANDLE handle);

// ---- routines the family's NVM code shares --------------------------------------------------------------
// A word of the image (0xC86A200A beyond it), of the valid flash bank in blank mode (0xC86A200A beyond the
// bank), else of the SR.
HWA_STATUS _HwaQuilloReadNvmWord(HWA_ADAPTER_HANDLE handle, u32 word, u16* value, const u16* image,
                                 u32 imageWords);
// The NVM map version (word 0x29; 0xC86A200F when erased) and word 0x2B (erased reads 0); either output may
// be NULL, not both (1).
HWA_STATUS _HwaQuilloGetNvmMapVersion(HWA_ADAPTER_HANDLE handle, u16* mapVersion, u16* layoutWord,
                                      const u16* image, u32 imageWords);
// The firmware's completion event of an NVM update: it must echo the module pointer, the byte offset and
// the byte length (else 0xC86A0A02). A module-14 completion sets the post-update reset level.
HWA_STATUS _HwaQuilloWaitForUpdateNvmCompletion(HWA_ADAPTER_HANDLE handle, u32 module, u8 modulePointer,
                                                u32 byteOffset, u16 byteLength);
// The reset a module-14 update's completion asks for (HWA_QUILLO_RESET_*), from its 32-byte event or the
// base driver's write-back descriptor of it: byte 16, 0 a power cycle, 1 a reboot, anything else none.
u32 _HwaQuilloUpdateResetLevel(const u8* descriptor);
// The reset level the last module-14 completion asked for (HWA_QUILLO_RESET_*).
u32 _HwaQuilloGetPostUpdateResetLevel(HWA_ADAPTER_HANDLE handle);

// ---- what the buffer and image writes share ------------------------------------------------------------
// The checks of a buffer write of `count` words from `first`: 0xC86A201B without a size, 1 for a buffer
// larger than the SR or a missing buffer, 0xC86A200A for a range beyond the SR. 0 when it may be written.
HWA_STATUS _HwaQuilloCheckShadowRamWriteRange(HWA_ADAPTER_HANDLE handle, u32 first, u32 count,
                                              const u16* buffer);
// One NVM update of `words` (at most 2048) SR words from `first` through `staging`, under its own write
// ownership and followed by its completion. A piece the firmware refuses is written word by word, leaving
// out the words `current` (indexed by SR word, `currentWords` long; NULL: none) already holds and the
// read-only words. A failed acquire is returned with `ownershipFailed` set.
HWA_STATUS _HwaQuilloWriteShadowRamPiece(HWA_ADAPTER_HANDLE handle, u32 first, u32 words, const u16* source,
                                         u16* staging, const u16* current, u32 currentWords,
                                         BOOLEAN* ownershipFailed);
// A base-driver request sent again every 100 ms, for at most 180 s, while the driver answers "Flash is
// busy" (0xC86A2045); the last answer is the result.
#define HWA_QUILLO_BASE_DRIVER_RETRY_MS 100u
#define HWA_QUILLO_BASE_DRIVER_RETRY_LIMIT_MS 180000u
template <class Request> HWA_STATUS _HwaQuilloBaseDriverRetry(Request request) {
    HWA_STATUS status = request();
    for (u32 waited = 0; status == HWA_FLASH_BUSY && waited < HWA_QUILLO_BASE_DRIVER_RETRY_LIMIT_MS;
         waited += HWA_QUILLO_BASE_DRIVER_RETRY_MS) {
        HwaDelayMilliseconds(HWA_QUILLO_BASE_DRIVER_RETRY_MS);
        status = request();
    }
    return status;
}
// A base-driver flash write with that retry.
HWA_STATUS _HwaQuilloBaseDriverWriteFlashWhileBusy(HWA_ADAPTER_HANDLE handle, u32 chunkCode,
                                                   u32 preservationLevel, u8 modulePointer, u32 offset,
                                                   const void* data, u32 length);
