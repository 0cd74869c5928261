// The 100-gigabit family's flash update engine: module erase, write and update through the firmware's
// NVM commands (each 4-KB page confirmed by its completion event), the whole-image update of modules 7, 13
// and 14 with its activation and the reset it asks for, the check of an image's signed module headers
// against the running flash, the verification of an image against the flash, the raising of the minimum
// security revisions, the shadow-RAM checksum inside an image buffer and the image type. Also the PHY
// debug mode the SPI image write turns on around its work, and the PXE-mode switch.
//
// The firmware writes a module into the copy that is not live and switches copies only when asked to
// activate, so an update that stops part way leaves the running image as it was.
#pragma once
#include "device_i.h"

// Bits of the image-check mask (the second argument of _HwaLorvoValidateImageForUpdate).
#define HWA_LORVO_CHECK_SECURITY_REVISION 0x01u
#define HWA_LORVO_CHECK_LAD_MODULE_ID 0x04u
#define HWA_LORVO_CHECK_MODULE_SIZE 0x08u
#define HWA_LORVO_CHECK_DEVICE_ID 0x10u
#define HWA_LORVO_CHECK_RSA_KEY 0x20u
#define HWA_LORVO_CHECK_MODULE7 0x40u
#define HWA_LORVO_CHECK_ALL 0xFFFFFFFFu

// Module flags of _HwaLorvoUpdateMinimalSecurityRevision.
#define HWA_LORVO_MIN_SEC_REV_MODULE7 0x0080u
#define HWA_LORVO_MIN_SEC_REV_MODULE14 0x4000u

// The PFA TLV that keeps the minimum security revisions, and its data words: flags (bit 0 module 14's
// value set, bit 1 module 7's), then module 14's and module 7's revision, low word first.
#define HWA_LORVO_PFA_TLV_MIN_SEC_REV 0x130u
#define HWA_LORVO_MIN_SEC_REV_WORDS 5u

// ---- module updates --------------------------------------------------------------------------------------
// Updates one module (not 0) from `offset` on with the module's own activation flags (module 7 0x2080,
// 13 0x4080, 14 0x1080, others 0x0080). A failure answers 0xC86A2F00 OR the module number.
HWA_STATUS _HwaLorvoUpdateFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* data, u32 size);
// The same with the caller's update flags (HWA_LORVO_UPDATE_*). A nonzero offset rewrites the whole module:
// the live copy is read, the data put at the offset, and the result written.
HWA_STATUS _HwaLorvoUpdateFlashModuleEx(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* data, u32 size,
                                        u32 flags);
// Erases the module's copy that is not live: 0xC86A2025 when the firmware refuses or does not confirm.
HWA_STATUS _HwaLorvoEraseFlashModuleFpa(HWA_ADAPTER_HANDLE handle, u32 module);
// Writes *size bytes into the module's erased copy in 4-KB pages, each waited for; a page the firmware
// refuses is sent again after the NVM resource is taken anew, and the fourth refusal ends the write with
// 0xC86A0A02. With an activation bit in the flags the write ends with the write activate.
HWA_STATUS _HwaLorvoWriteFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u8* data, u32* size, u32 flags);

// ---- whole images ----------------------------------------------------------------------------------------
// Checks the image, then updates modules 7, 13 and 14 (7 left out with 0x0004, 13 with 0x0800) and
// activates them together; 0x086A2057 or 0x086A2058 when the new image needs a power cycle or a reboot.
// The image must fit the flash and every module its place, and its modules' ids, sizes, device id and key
// must be the flash's whatever the flags; a lower security revision is refused where the firmware enforces
// it, unless flag 0x0020 leaves that to the firmware's activation. A failed check ends the update with the
// check's status before anything is erased.
HWA_STATUS _HwaLorvoWriteSharedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 size, u32 flags,
                                            HWA_PROGRESS_CALLBACK progress);
// Compares the signed headers of modules 14 and (with mask bit 0x40) 7 of the image with the flash's:
// 0xC86A2010 when a field of the mask differs or the image's modules cannot be found, 0xC86A205A when the
// image's security revision is lower and the firmware enforces it.
HWA_STATUS _HwaLorvoValidateImageForUpdate(HWA_ADAPTER_HANDLE handle, u32 mask, u8* image, u32 size);
// Compares modules 7, 13 and 14 of the image with the flash; the first that differs is stored in
// *failingModule (may be NULL), the detail of the comparison in *detail (may be NULL).
HWA_STATUS _HwaLorvoVerifyNvm(HWA_ADAPTER_HANDLE handle, u8* image, u32 size, s32* failingModule, u32* detail,
                              HWA_PROGRESS_CALLBACK progress);
// Raises the minimum security revisions kept in PFA TLV 0x130 to the running modules' revisions (module
// flags 0x4000 module 14, 0x0080 module 7): 1 for other or no flags, 0xC86A2FFE when the TLV is shorter
// than 5 words or nothing is to be raised.
HWA_STATUS _HwaLorvoUpdateMinimalSecurityRevision(HWA_ADAPTER_HANDLE handle, u64 flags);
// Copies the device's MAC-address TLVs (0x10F, 0x28, 0x39) into the shadow-RAM image that module 14's data
// carries from byte 0x2C0 on: 0xC86A200B when a TLV's length differs or it would not fit the module.
HWA_STATUS _HwaLorvoApplyUpdateWorkaround(HWA_ADAPTER_HANDLE handle, u8* module14, u32 size);
// Recomputes the checksum word of the image's valid shadow-RAM bank.
HWA_STATUS _HwaLorvoUpdateChecksumInBuffer(HWA_ADAPTER_HANDLE handle, u8* image, u32 size);
// 1 for a missing image or one shorter than 20 bytes; else 0 with the type: 1 for an image that starts with
// 16 zero bytes and 5A A5 F0 0F, 2 for any other.
HWA_STATUS _HwaLorvoGetFlashImageType(void* image, u32 length, u32* type);

// ---- switches --------------------------------------------------------------------------------------------
// Enabling is refused with 0xC86A0007; disabling writes 1 to the PXE-mode register.
HWA_STATUS _HwaLorvoSetPxeMode(HWA_ADAPTER_HANDLE handle, BOOLEAN enable);
// PHY debug mode of this function's port (mode 0x10, 0x30 extended, 0 off): 0xC86A0A02 when refused.
HWA_STATUS _HwaLorvoSetPhyDebugMode(HWA_ADAPTER_HANDLE handle, BOOLEAN enable, BOOLEAN extended);

// Partial operation records for the family's fill: the image checks (always) and the updates with NVM
// verify (flash access, normal or debug-firmware mode).
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoImageCheckOperations;
extern const HWA_ADAPTER_FUNCTIONS _HwaLorvoFlashUpdateOperations;
