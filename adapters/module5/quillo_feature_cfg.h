// The adaptive NVM's feature-configuration list, of the device and of an image: SR word 0x49 points at it
// (0x7FFF/0xFFFF: no list; bit 15 counts 4-KB units), its first word is its length in words, two words per
// record follow. A record is 4 bytes for the caller: bytes 0 and 1 the high and low byte of its first word
// (the feature), bytes 2 and 3 those of its second word (the setting).
#pragma once
#include "quillo_access.h"

#define HWA_QUILLO_FEATURE_RECORD_BYTES 4u

// The device's records. Without a buffer only the count; a count below the list's gives the list's count
// and 0xC86A0002. 0xC86A0005 without a list.
HWA_STATUS _HwaQuilloReadFeatureConfigurationFromDevice(HWA_ADAPTER_HANDLE handle, u8* records, u32* count);
// The image's records, every word bounded by the image (0xC86A2010 for a list outside it).
HWA_STATUS _HwaQuilloReadFeatureConfigurationFromImage(HWA_ADAPTER_HANDLE handle, const u16* image,
                                                       u32 imageWords, u8* records, u32* count);
// Records into the image's list: 1 and nothing changed when the list has room for fewer; 0xC86A2010 for a
// list or a record outside the image (checked before anything is written).
HWA_STATUS _HwaQuilloWriteFeatureConfigurationToImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                                      const u8* records, u32 count);
