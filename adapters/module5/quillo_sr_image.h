// Whole shadow-RAM (SR) images: a new image carries the adapter's own MAC addresses, pointer words and
// protected blocks over from the device, then goes into the SR through the same NVM update commands as
// the word writes (pieces of at most 2048 words, each with its own ownership and completion event), and
// the checksum update commits it. Or it is handed back in a buffer without being written.
//
// Images are arrays of SR words with their word counts; the caller's image is changed in place. The
// operations of the table take a current image (what the SR holds now) without a length of its own: it
// must cover the words the call writes, min(image words, SR size). The Ex forms take its length, and a
// word beyond it counts as differing from the new image.
#pragma once
#include "quillo_access.h"
#include "shared/quillo_protected.h"

// The pointer words the image writes take from the device: 0x03 (not on the second generation), then
// these nine.
#define HWA_QUILLO_FIRST_GEN_POINTER_WORD 0x03u
#define HWA_QUILLO_IMAGE_POINTER_WORDS 9u
extern const u16 _HwaQuilloImagePointerWords[HWA_QUILLO_IMAGE_POINTER_WORDS];

// ---- the EEPROM image operations of the table (normal route) -------------------------------------------
// Unless skipped: the device's MAC addresses and pointer words into `image`. Then min(words, SR size)
// words in pieces of 2048; a piece the firmware refuses goes word by word, writing only the words that
// differ from `currentImage` (all when NULL) and leaving read-only words as they are. The checksum update
// follows when every piece is in. 0xC86A0002 no staging buffer, 0xC86A2014 no EEPROM access,
// 0xC86A2051 no write ownership; the MAC preservation's, a word write's or a completion's failure.
HWA_STATUS _HwaQuilloWriteSharedShadowRamImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                               BOOLEAN skipMac, BOOLEAN skipPointers, u16* currentImage);
HWA_STATUS _HwaQuilloWriteSharedShadowRamImageEx(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                                 BOOLEAN skipMac, BOOLEAN skipPointers,
                                                 const u16* currentImage, u32 currentWords);
// HwaWriteSharedEepromImage with the pointer words always taken from the device.
HWA_STATUS _HwaQuilloWriteShadowRamImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN skipMac,
                                         u16* currentImage);
// The device's MAC addresses into `image` (unless skipped; a failure gives 0xC86A2056), then
// min(words, destinationWords) words into `destination`. 0xC86A200B for a NULL image or destination.
HWA_STATUS _HwaQuilloWriteShadowRamImageToBuffer(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                                 BOOLEAN skipMac, u16* destination, s32 destinationWords);
// Carries the protected blocks of `typeMask` (or the caller's `blocks`, an array of `blockCount`
// quillo_protected_block records) from the current image (NULL: the device) into the new image, then, on a
// structured NVM without a layout transition and with `writeImage` 1, writes it as a shared image. A flat
// update (type 1) changes nothing. 0xC86A2037 when the two block lists differ in number or in a block's
// length (the new image is then unchanged); 0xC86A0003 no blocks; 0xC86A2029 blocks not read or merged.
// With a caller's list its records keep the saved words (the caller frees them with HwaFreeMemory).
HWA_STATUS _HwaQuilloWriteShadowRamImageKeepConfig(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                                   BOOLEAN writeImage, u16* currentImage, u32 typeMask,
                                                   void* blocks, u16 blockCount);
HWA_STATUS _HwaQuilloWriteShadowRamImageKeepConfigEx(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                                     BOOLEAN writeImage, u16* currentImage, u32 currentWords,
                                                     u32 typeMask, quillo_protected_block* blocks,
                                                     u16 blockCount);

// The device's pointer words (list above) into `image`, each one below `words`; read failures leave the
// image's word.
void _HwaQuilloWritePointersToImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words);

// ---- base-driver forms (installed only in base-driver mode, which this library never enters) ----------
// The buffer write through the base driver's flash writes: 4 KB pages, word by word after a page that
// holds a protected word, until the next 4 KB boundary.
HWA_STATUS _HwaQuilloBaseDriverWriteShadowRamBuffer16(HWA_ADAPTER_HANDLE handle, u32 first, u32 count,
                                                      u16* buffer);
// The shared image write through the base driver (the skip-pointer flag is not used).
HWA_STATUS _HwaQuilloBaseDriverWriteSharedEepromImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                                      BOOLEAN skipMac, BOOLEAN skipPointers,
                                                      u16* currentImage);
// Ends a base-driver flash write of a module: one zero byte at offset 0 with the last-piece code.
HWA_STATUS _HwaQuilloBaseDriverEndFlashWrite(HWA_ADAPTER_HANDLE handle, u32 module);
