// The feature-configuration list of the device and of an image (quillo_feature_cfg.h).
#include "quillo_feature_cfg.h"

#include "device_api.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_flash_layout.h"

namespace {

constexpr u32 kListPointerWord = 0x49;
constexpr u32 kUnitWords = QUILLO_MODULE_POINTER_UNIT / 2;

bool NoList(u16 pointer) {
    return (pointer & QUILLO_MODULE_POINTER_VALUE) == QUILLO_MODULE_POINTER_VALUE;
}
u32 ListStart(u16 pointer) {
    return (pointer & QUILLO_MODULE_POINTER_4K) != 0
               ? (u32)(pointer & QUILLO_MODULE_POINTER_VALUE) * kUnitWords
               : pointer;
}

void PutRecord(u8* record, u16 feature, u16 setting) {
    record[0] = (u8)(feature >> 8);
    record[1] = (u8)(feature & 0xFF);
    record[2] = (u8)(setting >> 8);
    record[3] = (u8)(setting & 0xFF);
}
u16 RecordFeature(const u8* record) {
    return (u16)(record[0] << 8 | record[1]);
}
u16 RecordSetting(const u8* record) {
    return (u16)(record[2] << 8 | record[3]);
}

} // namespace

HWA_STATUS _HwaQuilloReadFeatureConfigurationFromDevice(HWA_ADAPTER_HANDLE handle, u8* records, u32* count) {
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 room = *count;
    *count = 0;
    u16 pointer = 0;
    HWA_STATUS status = HwaReadEeprom16(handle, kListPointerWord, &pointer);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (NoList(pointer)) {
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    }
    const u32 start = ListStart(pointer);
    u16 listWords = 0;
    status = HwaReadEeprom16(handle, start, &listWords);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const u32 n = listWords / 2u;
    if (records == NULL) {
        *count = n;
        return HWA_SUCCESS;
    }
    *count = n;
    if (room < n) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    if (n == 0) {
        return HWA_SUCCESS;
    }
    u16* words = static_cast<u16*>(HwaAllocateMemory(2u * n * (u32)sizeof(u16), __FILE__, __LINE__));
    if (words == NULL) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    status = HwaReadEepromBuffer16(handle, start + 1, 2u * n, words);
    if (status == HWA_SUCCESS) {
        for (u32 i = 0; i < n; i++) {
            PutRecord(records + HWA_QUILLO_FEATURE_RECORD_BYTES * i, words[2 * i], words[2 * i + 1]);
        }
    }
    HwaFreeMemory(words, __FILE__, __LINE__);
    return status;
}

HWA_STATUS _HwaQuilloReadFeatureConfigurationFromImage(HWA_ADAPTER_HANDLE handle, const u16* image,
                                                       u32 imageWords, u8* records, u32* count) {
    (void)handle;
    if (image == NULL || count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 room = *count;
    *count = 0;
    if (kListPointerWord >= imageWords) {
        return HWA_FLASH_IMAGE_BAD;
    }
    const u16 pointer = image[kListPointerWord];
    if (NoList(pointer)) {
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    }
    const u32 start = ListStart(pointer);
    if (start >= imageWords) {
        return HWA_FLASH_IMAGE_BAD;
    }
    const u32 n = (u32)image[start] >> 1;
    if (records == NULL) {
        *count = n;
        return HWA_SUCCESS;
    }
    if (room < n) {
        *count = n;
        return HWA_NOT_ENOUGH_SPACE;
    }
    for (u32 i = 0; i < n; i++) {
        const u32 second = start + 2 * i + 2;
        if (second >= imageWords) {
            *count = i;
            return HWA_FLASH_IMAGE_BAD;
        }
        PutRecord(records + HWA_QUILLO_FEATURE_RECORD_BYTES * i, image[second - 1], image[second]);
    }
    *count = n;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloWriteFeatureConfigurationToImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                                      const u8* records, u32 count) {
    (void)handle;
    if (image == NULL || (records == NULL && count != 0)) {
        return HWA_PARAMETER_INVALID;
    }
    if (kListPointerWord >= imageWords) {
        return HWA_FLASH_IMAGE_BAD;
    }
    const u16 pointer = image[kListPointerWord];
    if (NoList(pointer)) {
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    }
    const u32 start = ListStart(pointer);
    if (start >= imageWords) {
        return HWA_FLASH_IMAGE_BAD;
    }
    if ((u32)(image[start] >> 1) < count) {
        return HWA_PARAMETER_INVALID;
    }
    // Every record's place is checked before the list is touched: a list cut off by the image's end is
    // refused whole instead of being left half rewritten.
    if ((u64)start + 2ull * count >= imageWords) {
        return HWA_FLASH_IMAGE_BAD;
    }
    image[start] = (u16)(2 * count);
    for (u32 i = 0; i < count; i++) {
        const u8* record = records + HWA_QUILLO_FEATURE_RECORD_BYTES * i;
        image[start + 2 * i + 1] = RecordFeature(record);
        image[start + 2 * i + 2] = RecordSetting(record);
    }
    return HWA_SUCCESS;
}
