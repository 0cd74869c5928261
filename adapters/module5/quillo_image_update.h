// A whole 40-gigabit NVM image written through the firmware: the family's WriteSharedFlashImageEx decides
// the kind of update from the image's and the device's layouts and runs the flat update (modules 7 and 14),
// the structured update (the shadow RAM with the device's fields, then every other module) or a layout
// transition (quillo_transition.h); and the OEM post-update step.
//
// An image is a byte copy of a whole flash (at least 4 MB) with its length in bytes. Every step stops at its
// first failure and returns it; modules written before stay written.
#pragma once
#include "quillo_access.h"

// The shortest whole image.
#define HWA_QUILLO_FLASH_IMAGE_MIN_BYTES 0x400000u
// What the update writes into the reset-control register while it runs: the longest EMP-reset delay.
#define HWA_QUILLO_UPDATE_RESET_DELAY 31u

// ---- QUILLO_IMAGE_UPDATE_TYPE ----------------------------------------------------------------------------
#define QUILLO_UPDATE_FLAT 1u
#define QUILLO_UPDATE_STRUCTURED 2u
#define QUILLO_UPDATE_TO_FLAT 3u       // structured NVM on the device, flat image
#define QUILLO_UPDATE_TO_STRUCTURED 4u // flat NVM on the device, structured image

// ---- image flags (besides HWA_QUILLO_IMAGE_FLAG_SKIP_VALIDATION and _EMP_PRE_UPDATE,
// quillo_flash_validate.h) Flat update: one of the three preservation bits. Structured update: the shadow
// RAM's keep flag.
#define HWA_QUILLO_IMAGE_FLAG_KEEP 0x00000002u
// Module 7 is not written.
#define HWA_QUILLO_IMAGE_FLAG_SKIP_MODULE7 0x00000004u
// Flat update: a preservation bit. Structured update: no Feature Configuration carried into the image.
#define HWA_QUILLO_IMAGE_FLAG_NO_FEATURE_CONFIG 0x00000008u
// Flat update: a preservation bit. Structured update: no PF allocation carried into the image.
#define HWA_QUILLO_IMAGE_FLAG_NO_PF_ALLOCATION 0x80000000u
// The flat update's preservation bits: none set full, all set none, else partial.
#define HWA_QUILLO_IMAGE_PRESERVATION_FLAGS 0x8000000Au
// What firmware recovery mode adds: nothing of the device is carried into the image.
#define HWA_QUILLO_IMAGE_FLAGS_RECOVERY 0x8000004Au

// WriteSharedFlashImageEx: 0xC86A2010 for an image shorter than 4 MB (before the Tools queue or the
// reset-control register is touched); the Tools queue's failure; else the update's result. The reset-control
// register is set to 31 for the update and restored after it; the transition flag is clear afterwards.
HWA_STATUS _HwaQuilloWriteSharedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                             HWA_PROGRESS_CALLBACK progress);
// QUILLO_UPDATE_* for the image against the device. 0xC86A2010 when transition firmware to structured NVM
// runs and the image asks for a regular flat update; a failed layout read or an image without a valid bank
// as it is.
HWA_STATUS _HwaQuilloGetImageUpdateType(HWA_ADAPTER_HANDLE handle, u32* type, u8* image, u32 length);
// Modules 7 and 14 (14 first while a transition runs, which clears the flag), with the preservation level of
// the flags. 0, 0x086A2057 (power cycle needed) or 0x086A2058 (reboot needed) by the module-14 completion;
// else the first failure.
HWA_STATUS _HwaQuilloWriteFlatFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                         HWA_PROGRESS_CALLBACK progress);
// Validation (unless a transition runs or the flags skip it), the EMP pre-update, the shadow RAM with the
// device's PF allocation and Feature Configuration (unless the flags say no), then every other supported
// module in ascending order and the OEM post-update. A failed module write gives 0xC86A2F00 | module.
HWA_STATUS _HwaQuilloWriteStructuredFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                               HWA_PROGRESS_CALLBACK progress);
// OemPostUpdate: the firmware's post-update step (0x0720). 0 also when the firmware does not implement it;
// 0xC86A0A02 for any other failure; the Tools queue's failure as it is.
HWA_STATUS _HwaQuilloOemPostUpdate(HWA_ADAPTER_HANDLE handle);

// ---- the image as 16-bit words ---------------------------------------------------------------------------
// The preservation routines work on an image as 16-bit words in flash order with its length in words. A
// view holds a copy of the image's bytes as words (little-endian, whatever the host); closing it with
// `keep` writes the words back into the image's bytes (an odd last byte stays as it is), and frees it.
struct HWA_QUILLO_IMAGE_WORDS {
    u8* Image;
    u16* Words;
    u32 Count;
};
// 0xC86A2013 when the copy cannot be had (the view is then empty), 1 for a NULL image.
HWA_STATUS _HwaQuilloOpenImageWords(u8* image, u32 length, HWA_QUILLO_IMAGE_WORDS* view);
void _HwaQuilloCloseImageWords(HWA_QUILLO_IMAGE_WORDS* view, BOOLEAN keep);
