// Flash of the g129 and g131 parts (library MAC types 68 and 70): the flash operations installed over
// the generic slots, the NVM module map (which modules exist, where their pointer words are, each
// module's offset and size in the flash and in an image buffer), the write protection of the first
// 8 KB and of the firmware module, whole-flash erase and image write, flash ownership; single-module
// reads and updates, combined-image writes with the device's authenticated firmware update; and the
// verification of a written combined image.
//
//   kelto_g129_flash.cpp    operation fills, module map, protected regions, erase, image write, ownership
//   kelto_g129_update.cpp   module reads and updates, modules of a combined image, combined-image writes
//   kelto_g129_verify.cpp   VerifyFlash and VerifyNvm
#pragma once
#include "device_i.h"
#include "hwatypes.h"

// NVM modules of the module map (numbered as the library's module interface numbers them).
#define HWA_KELTO_MODULE_SHADOW_RAM 0u // the 4 KB NVM image, two banks
#define HWA_KELTO_MODULE_OPTION_ROM 7u // g129 only, flash above 1 MB
#define HWA_KELTO_MODULE_FIRMWARE 20u  // pointer word 0x10
#define HWA_KELTO_MODULE_FREE_AREA 29u // pointer word 0x40: where a new firmware is written

// NVM words of the module map.
#define HWA_KELTO_NVM_FW_POINTER 0x10u        // firmware module pointer
#define HWA_KELTO_NVM_BANK_SIGNATURE 0x12u    // bits 15:14 = 01b: a valid shadow-RAM bank
#define HWA_KELTO_NVM_FPA_POINTER 0x40u       // free-area pointer
#define HWA_KELTO_NVM_FPA_SIZE 0x41u          // free-area (and firmware) size in 4 KB units
#define HWA_KELTO_NVM_OROM_POINTER_G131 0x4Au // g131: option-ROM pointer, moves and sizes the firmware
// Pointer word format: bit 15 set means (bits 14:0) x 4 KB, clear means the value itself.
#define HWA_KELTO_NVM_POINTER_IN_SECTORS 0x8000u
#define HWA_KELTO_NVM_POINTER_EMPTY 0xFFFFu

// Sizes and places of the map.
#define HWA_KELTO_SHADOW_RAM_MODULE_BYTES 0x1000u // one bank
#define HWA_KELTO_FLASH_SECTOR_BYTES 0x1000u // what one flash erase clears
#define HWA_KELTO_FW_REVISION_OFFSET 656u     // in the firmware module: the revision word (major 15:8, minor 7:0)
#define HWA_KELTO_PROTECTED_HEAD_BYTES 0x2000u    // both banks: never written by a region write
#define HWA_KELTO_OPTION_ROM_OFFSET 0x2000u
#define HWA_KELTO_OPTION_ROM_FLASH_MIN 0x100000u // the option ROM exists on a flash above 1 MB
#define HWA_KELTO_NO_OPTION_ROM_FW_POINTER                                                                   \
    0x8002u // image firmware pointer: firmware at 0x2000, no option ROM
#define HWA_KELTO_G131_FW_SHIFT_NO_OROM 0x20000u
#define HWA_KELTO_G131_FW_SHIFT_OROM 0xA0000u
#define HWA_KELTO_G131_FW_SIZE_NO_OROM 0x7B000u
#define HWA_KELTO_G131_FW_SIZE_OROM 0xFB000u
#define HWA_KELTO_G131_OROM_SIZE 0x80000u
// Byte of an image buffer that holds the high byte of word 0x12 of bank 0 (bank 1: + 4 KB).
#define HWA_KELTO_IMAGE_BANK_SIGNATURE_BYTE 0x25u
#define HWA_KELTO_IMAGE_BANK_SIGNATURE_MASK 0xC0u
#define HWA_KELTO_IMAGE_BANK_SIGNATURE_VALID 0x40u
// Word 41 of the firmware module: the size of its mDNS area in bytes (0 or 0xFFFF: not valid).
#define HWA_KELTO_FW_MDNS_SIZE_WORD 41u

// The two g129 devices that take only a whole image (no module map).
#define HWA_KELTO_G129_WHOLE_IMAGE_DEVICE_A 0x1531u
#define HWA_KELTO_G129_WHOLE_IMAGE_DEVICE_B 0x15FDu

// ---- operation fills (no-ops for other library MAC types) ---------------------------------------------
void _HwaG129SetFlashFunctions(HWA_ADAPTER_HANDLE handle);
void _HwaG131SetFlashFunctions(HWA_ADAPTER_HANDLE handle);

// ---- module map -----------------------------------------------------------------------------------------
BOOLEAN _HwaG129IsFlashModuleSupported(HWA_ADAPTER_HANDLE handle, u32 module);
BOOLEAN _HwaG131IsFlashModuleSupported(HWA_ADAPTER_HANDLE handle, u32 module);
BOOLEAN _HwaG129IsFlashModuleSigned(HWA_ADAPTER_HANDLE handle, u32 module);
// 0, or 1 for a module without a pointer word or a NULL output.
HWA_STATUS _HwaG129GetFlashModulePointerOffset(HWA_ADAPTER_HANDLE handle, u32 module, u8* pointerWord);
HWA_STATUS _HwaG131GetFlashModulePointerOffset(HWA_ADAPTER_HANDLE handle, u32 module, u8* pointerWord);
HWA_STATUS _HwaG129GetFlashModuleOffset(HWA_ADAPTER_HANDLE handle, u32 module, u32* offset);
HWA_STATUS _HwaG131GetFlashModuleOffset(HWA_ADAPTER_HANDLE handle, u32 module, u32* offset);
HWA_STATUS _HwaG129GetFlashModuleSize(HWA_ADAPTER_HANDLE handle, u32 module, u32* size);
HWA_STATUS _HwaG131GetFlashModuleSize(HWA_ADAPTER_HANDLE handle, u32 module, u32* size);
HWA_STATUS _HwaG129GetFlashModuleOffsetFromBuffer(HWA_ADAPTER_HANDLE handle, u32 module, u8* image,
                                                  u32 length, u32* offset);
HWA_STATUS _HwaG131GetFlashModuleOffsetFromBuffer(HWA_ADAPTER_HANDLE handle, u32 module, u8* image,
                                                  u32 length, u32* offset);
HWA_STATUS _HwaG129GetFlashModuleSizeFromBuffer(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length,
                                                u32* size);
HWA_STATUS _HwaG131GetFlashModuleSizeFromBuffer(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length,
                                                u32* size);

// ---- region writes, erase, image write, ownership -------------------------------------------------------
// TRUE when a region write would touch the first 8 KB or the firmware module (or when the firmware
// module cannot be found).
BOOLEAN _HwaG129IsProtectedRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length);
BOOLEAN _HwaG131IsProtectedRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length);
HWA_STATUS _HwaG129WriteFlashRegion(HWA_ADAPTER_HANDLE handle, u8* data, u32 length, u32 offset,
                                    HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaG131WriteFlashRegion(HWA_ADAPTER_HANDLE handle, u8* data, u32 length, u32 offset,
                                    HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaG129EraseFlashmage(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaG129WriteFlashImageDefault(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                          HWA_PROGRESS_CALLBACK progress);
// Flags: HWA_FLASH_WRITE_NO_ERASE (bit 0) skips the erase; HWA_FLASH_WRITE_MAC_ADDRESS (bit 1) is
// required (the image's MAC address is written as it is).
HWA_STATUS _HwaG129WriteFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                   HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaG129AcquireFlashOwnership(HWA_ADAPTER_HANDLE handle, BOOLEAN write);
HWA_STATUS _HwaG129ReleaseFlashOwnership(HWA_ADAPTER_HANDLE handle);

// ---- module reads and updates, combined images ----------------------------------------------------------
HWA_STATUS _HwaG129ReadFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer, u32 length);
HWA_STATUS _HwaG131ReadFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer, u32 length);
HWA_STATUS _HwaG129UpdateFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* data, u32 length);
HWA_STATUS _HwaG131UpdateFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* data, u32 length);
// Writes a module at its flash offset; the firmware module goes to the free area at 'offset' and is
// adopted by the device's authenticated update.
HWA_STATUS _HwaG129WriteFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* data, u32* length);
HWA_STATUS _HwaG129GetModuleFromComboImage(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length,
                                           u8** moduleData, u32* moduleSize);
HWA_STATUS _HwaG131GetModuleFromComboImage(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length,
                                           u8** moduleData, u32* moduleSize);
HWA_STATUS _HwaG129WriteProtectedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                              HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaG131WriteProtectedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                              HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaG129WriteSharedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                           HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaG131WriteSharedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                           HWA_PROGRESS_CALLBACK progress);
// Copies the device's MAC address (6 bytes) to the start of the image when 'copy' is set and the
// address is neither all zeros nor all ones.
HWA_STATUS _HwaKeltoSaveMacAddressToImage(HWA_ADAPTER_HANDLE handle, u8* image, BOOLEAN copy);

// ---- verification ---------------------------------------------------------------------------------------
HWA_STATUS _HwaG129VerifyFlash(HWA_ADAPTER_HANDLE handle, u32 ignored, u8* image, u32 length,
                               u32* differenceOffset, HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaG131VerifyFlash(HWA_ADAPTER_HANDLE handle, u32 ignored, u8* image, u32 length,
                               u32* differenceOffset, HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaG129VerifyNvm(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, s32* ignored,
                             u32* differenceOffset, HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaG131VerifyNvm(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, s32* ignored,
                             u32* differenceOffset, HWA_PROGRESS_CALLBACK progress);

// ---- the module map of one type, for the routines both types share ---------------------------------------
struct HWA_KELTO_MODULE_MAP {
    BOOLEAN (*IsSupported)(HWA_ADAPTER_HANDLE handle, u32 module);
    HWA_STATUS (*GetOffset)(HWA_ADAPTER_HANDLE handle, u32 module, u32* offset);
    HWA_STATUS (*GetSize)(HWA_ADAPTER_HANDLE handle, u32 module, u32* size);
    HWA_STATUS (*GetOffsetFromBuffer)
    (HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length, u32* offset);
    HWA_STATUS (*GetSizeFromBuffer)(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length, u32* size);
    HWA_STATUS (*ReadModule)(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer, u32 length);
    HWA_STATUS (*UpdateModule)(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* data, u32 length);
    HWA_STATUS (*GetModuleFromComboImage)
    (HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length, u8** moduleData, u32* moduleSize);
};
extern const HWA_KELTO_MODULE_MAP _HwaG129ModuleMap;
extern const HWA_KELTO_MODULE_MAP _HwaG131ModuleMap;
// Decodes a pointer word: bit 15 set means (bits 14:0) x 4 KB.
u32 _HwaKeltoDecodeNvmPointer(u16 word);
