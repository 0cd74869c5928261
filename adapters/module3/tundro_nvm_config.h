// The NVM's feature configuration: a list of (feature id, value) pairs that an NVM update keeps. Read
// from the device or from an image, written into an image, and the device's values merged into a new
// image before it is written; the immediate-field update of an id-tagged list module; the NVM
// configuration write through firmware command 0x3A.
//
// The feature-configuration module: NVM word 0x49 points at it ((P & 0x7FFF) = 0x7FFF: none; bit 15 set:
// 4-KB units, else a word address); its first word is its length L in words, then L / 2 entries of an
// id word and a value word (an id of 0xFFFF ends the list). In memory an entry is 4 bytes: id high, id
// low, value high, value low.
//
// The immediate-field module: NVM word 0x4E points at it (a word address; 0xFFFF or 0x7FFF: none); its
// first word is its length L, then (id, value) word pairs.
#pragma once
#include "device_i.h"

#define HWA_TUNDRO_FEATURE_CONFIG_PTR 0x49u
#define HWA_TUNDRO_IMMEDIATE_FIELD_PTR 0x4Eu
#define HWA_TUNDRO_FEATURE_ENTRY_BYTES 4u

// A NULL `entries` or a *count below the device's number of entries stores that number in *count and
// answers 0xC86A0002.
HWA_STATUS _HwaTundroReadNvmConfig(HWA_ADAPTER_HANDLE handle, u8* entries, u32* count);
HWA_STATUS _HwaTundroReadNvmConfigFromBuffer(HWA_ADAPTER_HANDLE handle, const u16* image, u32 imageWords,
                                             u8* entries, u32* count);
HWA_STATUS _HwaTundroWriteNvmConfigToBuffer(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                            const u8* entries, u32 entryCount);
// Private operation 27: the device's values into the image's entries of the same ids.
HWA_STATUS _HwaTundroPreserveFeatureConfig(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords);
// Writes `value` to the field `fieldId` of the immediate-field module: into the image when one is given
// (the ids are still the device's), else into the NVM.
HWA_STATUS _HwaTundroWriteImmediateField(HWA_ADAPTER_HANDLE handle, u16 fieldId, u16 value, u16* image,
                                         u32 imageWords);
// `length` bytes of `data` to the firmware (command 0x3A), split over commands within the command window.
HWA_STATUS _HwaTundroWriteNvmConfiguration(HWA_ADAPTER_HANDLE handle, const u32* data, u16 length,
                                           u16 ignored, u8 exFlag);
HWA_STATUS _HwaTundroWriteNvmConfig(HWA_ADAPTER_HANDLE handle, void* data, u16 length, u16 ignored);
HWA_STATUS _HwaTundroWriteNvmConfigEx(HWA_ADAPTER_HANDLE handle, void* data, u16 length, u16 ignored);
// The ReadNvmConfig operation: 0xC86A0003.
HWA_STATUS _HwaTundroReadNvmConfigNotImplemented(HWA_ADAPTER_HANDLE handle, u32 id, void* buffer, u16 size,
                                                 u16* count);
