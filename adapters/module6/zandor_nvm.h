// The switch-host family's flash erase and programming (zandor_flash_prog.cpp) and its NVM image: the
// base module with the module pointers, the two bank images, checksums, module and whole-image writes,
// validation and verification (zandor_nvm.cpp).
#pragma once
#include "device_i.h"
#include "zandor_queue.h" // HWA_ZANDOR_NVM_MAC_MODULE: module 23, the endpoints' MAC address records

// NVM module numbers this family knows.
#define HWA_ZANDOR_MODULE_BASE 22u   // base configuration module at offset 0
#define HWA_ZANDOR_MODULE_24 24u     // checksum word at bytes 4-5
#define HWA_ZANDOR_MODULE_BANK_B 25u // bank B image
#define HWA_ZANDOR_MODULE_BANK_A 26u // bank A image
#define HWA_ZANDOR_MODULE_ACTIVE 28u // alias of the active bank's image (verification only)
#define HWA_ZANDOR_BASE_MODULE_BYTES 4096u
#define HWA_ZANDOR_MODULE_UNIT 4096u // module sizes are kept in 4 KB units
#define HWA_ZANDOR_ZIZARE_ID_OFFSET 0x54u
#define HWA_ZANDOR_BANK_BYTE 11u // bit 0: 0 = bank A active, 1 = bank B active
#define HWA_ZANDOR_BASE_CHECKSUM 126u
#define HWA_ZANDOR_CHECKSUM_BASE 0xBABAu

// WriteFlashRegionEx / WriteFlashImageEx / WriteSharedFlashImageEx flags.
#define HWA_ZANDOR_WRITE_NO_ERASE 0x1u
#define HWA_ZANDOR_WRITE_NO_MAC_KEEP 0x2u
#define HWA_ZANDOR_WRITE_SKIP_MODULE_24 0x10u
#define HWA_ZANDOR_WRITE_NO_VALIDATION 0x20u

// ---- erase and programming (zandor_flash_prog.cpp)
// ---------------------------------------------------------------
HWA_STATUS _HwaZandorEraseFlashImage(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorEraseFlashRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 size);
HWA_STATUS _HwaZandorWriteFlashRegion(HWA_ADAPTER_HANDLE handle, u8* data, u32 size, u32 offset,
                                      HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaZandorWriteFlashRegionEx(HWA_ADAPTER_HANDLE handle, u8* data, u32 size, u32 offset, u32 flags,
                                        HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaZandorEraseFlashAtmel(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorEraseFlash(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorWriteFlashAtmel(HWA_ADAPTER_HANDLE handle, const u8* data, u32 size, u32 offset,
                                     HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaZandorWriteWholeFlash(HWA_ADAPTER_HANDLE handle, const u8* data, u32 size, u32 offset,
                                     HWA_PROGRESS_CALLBACK progress);

// ---- NVM image and banks (zandor_nvm.cpp)
// -------------------------------------------------------------------------
HWA_STATUS _HwaZandorUpdateEepromChecksum(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorVerifyEepromChecksum(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorReadZIzareId(HWA_ADAPTER_HANDLE handle, u32* id);
HWA_STATUS _HwaZandorWriteZIzareId(HWA_ADAPTER_HANDLE handle, u32 id);
BOOLEAN _HwaZandorIsFlashModuleSupported(HWA_ADAPTER_HANDLE handle, u32 module);
HWA_STATUS _HwaZandorGetFlashModuleSize(HWA_ADAPTER_HANDLE handle, u32 module, u32* size);
HWA_STATUS _HwaZandorGetFlashModuleSizeFromBuffer(HWA_ADAPTER_HANDLE handle, u32 module, u8* image,
                                                  u32 length, u32* size);
HWA_STATUS _HwaZandorGetModuleFromComboImage(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length,
                                             u8** moduleData, u32* moduleSize);
HWA_STATUS _HwaZandorGetFlashModulePointerOffset(HWA_ADAPTER_HANDLE handle, u32 module, u8* pointerOffset);
HWA_STATUS _HwaZandorGetFlashModuleOffset(HWA_ADAPTER_HANDLE handle, u32 module, u32* offset);
HWA_STATUS _HwaZandorReadFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer,
                                     u32 length);
HWA_STATUS _HwaZandorUpdateFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* data,
                                       u32 length);
HWA_STATUS _HwaZandorUpdateFlashModuleChecksum(HWA_ADAPTER_HANDLE handle, u32 module);
HWA_STATUS _HwaZandorWriteFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 size,
                                     HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaZandorWriteFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 size, u32 flags,
                                       HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaZandorWriteSharedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 size, u32 flags,
                                             HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaZandorVerifyNvm(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, s32* failingModule,
                               u32* failingOffset, HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaZandorVerifyNvmModule(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 module,
                                     u32* failingOffset, HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaZandorValidateImageForUpdate(HWA_ADAPTER_HANDLE handle, u32 flags, u8* image, u32 length);
HWA_STATUS _HwaZandorGetNvmVersionString(HWA_ADAPTER_HANDLE handle, char* text);
// The private GetValue operation: where the zIzare id sits in the flash.
HWA_STATUS _HwaZandorGetZIzareIdOffset(u32* offset);

HWA_STATUS _HwaZandorGetModuleSizeByteOffset(u32 module, u8* offset);
BOOLEAN _HwaZandorIsBankAActive(HWA_ADAPTER_HANDLE handle);
HWA_STATUS _HwaZandorGetModuleChecksumOffset(u32 module, u32* offset);
HWA_STATUS _HwaZandorGetChecksumAreaSize(HWA_ADAPTER_HANDLE handle, u32 module, u32* size);
HWA_STATUS _HwaZandorWriteFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u8* data, u32 length);
HWA_STATUS _HwaZandorPreserveModulePointers(HWA_ADAPTER_HANDLE handle, u8* baseModule);
HWA_STATUS _HwaZandorPreserveMacAddresses(HWA_ADAPTER_HANDLE handle, u8* image, u32 length);
HWA_STATUS _HwaZandorSwitchActiveBank(HWA_ADAPTER_HANDLE handle, u32 module);
HWA_STATUS _HwaZandorCalculateModuleChecksum(HWA_ADAPTER_HANDLE handle, u32 module, const u8* data,
                                             u32 length, u16* checksum);
HWA_STATUS _HwaZandorGetModuleChecksum(HWA_ADAPTER_HANDLE handle, u32 module, u16* checksum);
HWA_STATUS _HwaZandorValidateImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 size);
// Brings back what a power cut left of a staged module write: finishes a complete stage into its module,
// throws away an incomplete one (zandor_nvm.cpp explains the stages). Every NVM write runs it first.
HWA_STATUS _HwaZandorRecoverNvm(HWA_ADAPTER_HANDLE handle);
