// The flash modules of the fourth-generation controllers (t105, t106_x, t106_a): the module tables, the
// modules of a combination image, the check of an image against the running NVM, and module and
// whole-image updates through the free provisioning area (FPA), which the firmware authenticates.
//
// The flash holds two 16-KB shadow-RAM banks, then the modules, each named by a pointer word of the
// shadow RAM (0xFFFF corrupted; bit 15 set: 4-KB units, else bytes); word 0x41 is the FPA's size in 4-KB
// units. A combination image has the same layout; its first bank whose first byte has bits 7:6 = 01
// supplies the pointer words.
#pragma once
#include "device_i.h"

#define HWA_T105_BANK_BYTES 0x4000u
#define HWA_T105_MIN_IMAGE_BYTES 0x8000u
#define HWA_T105_FPA_SIZE_WORD 0x41u
#define HWA_T105_MODULE_UNIT_BYTES 0x1000u
#define HWA_T105_OPTION_ROM_DISABLED_WORD 0x10u
#define HWA_T105_OPTION_ROM_DISABLED 0x0800u
// Header fields compared by the validation (byte offsets from the header; the option ROM's header
// begins this far before its end).
#define HWA_T105_HEADER_SIZE 0x18u
#define HWA_T105_HEADER_SECURITY_REVISION 0x28u
#define HWA_T105_HEADER_MODULE_ID 0x3Cu
#define HWA_T105_HEADER_KEY 0x80u
#define HWA_T105_HEADER_KEY_BYTES 260u
#define HWA_T105_HEADER_DEVICE_ID 0x284u
#define HWA_T105_OPTION_ROM_HEADER_FROM_END 660u
// Checks of ValidateImageForUpdate.
#define HWA_T105_CHECK_SECURITY_REVISION 0x01u
#define HWA_T105_CHECK_FPA_SIZE 0x02u
#define HWA_T105_CHECK_MODULE_ID 0x04u
#define HWA_T105_CHECK_MODULE_SIZE 0x08u
#define HWA_T105_CHECK_DEVICE_ID 0x10u
#define HWA_T105_CHECK_KEY 0x20u
// Image-writer flag: write without the validation.
#define HWA_T105_WRITE_SKIP_VALIDATION 0x20u

BOOLEAN _HwaT105IsFlashModuleSupported(HWA_ADAPTER_HANDLE handle, u32 module);
BOOLEAN _HwaT106IsFlashModuleSupported(HWA_ADAPTER_HANDLE handle, u32 module);
HWA_STATUS _HwaT105GetFlashModuleSize(HWA_ADAPTER_HANDLE handle, u32 module, u32* bytes);
HWA_STATUS _HwaT105GetFlashModuleSizeFromBuffer(HWA_ADAPTER_HANDLE handle, u32 module, u8* image,
                                                u32 imageBytes, u32* bytes);
HWA_STATUS _HwaT105GetFlashModulePointerOffset(HWA_ADAPTER_HANDLE handle, u32 module, u8* word);
HWA_STATUS _HwaT105GetFlashModuleOffset(HWA_ADAPTER_HANDLE handle, u32 module, u32* byteOffset);
HWA_STATUS _HwaT105GetModuleFromComboImage(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 imageBytes,
                                           u8** moduleStart, u32* moduleBytes);
HWA_STATUS _HwaT105ValidateImageForUpdate(HWA_ADAPTER_HANDLE handle, u32 checks, u8* image, u32 imageBytes);
HWA_STATUS _HwaT105ReadFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer, u32 bytes);
HWA_STATUS _HwaT105UpdateFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* data, u32 bytes);
// Writes the module into the FPA and has the firmware make it current.
HWA_STATUS _HwaT105WriteFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, const u8* data, const u32* bytes);
HWA_STATUS _HwaT105WriteProtectedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 imageBytes, u32 flags,
                                              HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaT105WriteFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 imageBytes,
                                   HWA_PROGRESS_CALLBACK progress);
HWA_STATUS _HwaT105WriteSharedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 imageBytes, u32 flags,
                                           HWA_PROGRESS_CALLBACK progress);
