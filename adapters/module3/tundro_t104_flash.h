// The t104's flash modules and its combination image.
//
// The t104's flash holds two 4-KB shadow-RAM banks followed by modules, each named by a pointer word of
// the shadow RAM (0 or 0xFFFF: absent; bit 15 set: 4-KB units, else bytes): the option ROM (module 7,
// word 0x05), the PHY firmware (module 9, word 0x04), the firmware (module 20, word 0x0F) and the free
// provisioning area (module 29, word 0x3E) of the firmware's size. A combination image has the same
// layout; the first bank whose first byte has bits 7:6 = 01 supplies its pointer words.
//
// A module is updated by writing it into the free provisioning area and then exchanging its pointer word
// with the area's, so that a failed write leaves the old module current (the option ROM and the PHY
// firmware are written in place). A combination image is written module by module, its shadow-RAM bank
// last through the EEPROM image writer.
#pragma once
#include "device_i.h"

// The library's NVM module numbers the t104 knows.
#define HWA_T104_MODULE_SHADOW_RAM 0u
#define HWA_T104_MODULE_OPTION_ROM 7u
#define HWA_T104_MODULE_PHY_FIRMWARE 9u
#define HWA_T104_MODULE_FIRMWARE 20u
#define HWA_T104_MODULE_FREE_AREA 29u
// Sizes: a shadow-RAM bank, the option ROM at most, the other modules.
#define HWA_T104_BANK_BYTES 0x1000u
#define HWA_T104_OPTION_ROM_BYTES 0x80000u
#define HWA_T104_MODULE_BYTES 0x40000u
#define HWA_T104_MIN_IMAGE_BYTES 0x2000u

BOOLEAN _HwaT104IsFlashModuleSupported(HWA_ADAPTER_HANDLE handle, u32 module);
HWA_STATUS _HwaT104GetFlashModuleSize(HWA_ADAPTER_HANDLE handle, u32 module, u32* bytes);
// As _HwaT104GetFlashModuleSize, the option ROM bounded by the image's end instead of the flash's.
HWA_STATUS _HwaT104GetFlashModuleSizeFromBuffer(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 imageBytes,
                                                u32* bytes);
// The shadow-RAM word that points to the module.
HWA_STATUS _HwaT104GetFlashModulePointerOffset(HWA_ADAPTER_HANDLE handle, u32 module, u8* word);
// The module's byte offset in the flash (the shadow RAM: the active bank).
HWA_STATUS _HwaT104GetFlashModuleOffset(HWA_ADAPTER_HANDLE handle, u32 module, u32* byteOffset);
HWA_STATUS _HwaT104GetModuleFromComboImage(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 imageBytes,
                                           u8** moduleStart, u32* moduleBytes);
HWA_STATUS _HwaT104ReadFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer, u32 bytes);
HWA_STATUS _HwaT104UpdateFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* data, u32 bytes);
HWA_STATUS _HwaT104WriteFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, const u8* data, const u32* bytes);
HWA_STATUS _HwaT104WriteProtectedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 imageBytes, u32 flags,
                                              HWA_PROGRESS_CALLBACK progress);
// Refuses (0xC86A2038, nothing touched) a place the device's own pointer and size words give for writing
// `module`: the sectors an erase of [offset, offset + bytes) reaches must lie past both shadow-RAM banks,
// inside the flash and clear of every other module's place (modules sharing `module`'s pointer word are
// the same place). The words are outside input: a pointer of 0, into the banks, onto a running module
// or one unit too large would otherwise have the update erase what the board runs on.
HWA_STATUS _HwaTundroCheckModulePlace(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u32 bytes,
                                      u32 sectorBytes);
HWA_STATUS _HwaT104WriteSharedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 imageBytes, u32 flags,
                                           HWA_PROGRESS_CALLBACK progress);
