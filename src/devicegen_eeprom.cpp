// Words of an EEPROM image or of the adapter's EEPROM, and the checksums that guard the manageability
// structures inside an EEPROM image: the ASF 1 CRC-8, the ASF 2 word sum and three kinds of CRC-8
// guarded blocks.
#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwaprim.h"
#include "hwastatus.h"

namespace {

// ASF 1: the CRC runs over this many bytes from the caller's first byte.
constexpr u32 kAsf1Bytes = 367;
constexpr u32 kAsf1MinimumWords = 256;
// ASF 2: words 256 to 400, then 92 words at the pointer held (byte-swapped) in word 248.
constexpr u32 kAsf2PointerWord = 248;
constexpr u32 kAsf2FirstWord = 256;
constexpr u32 kAsf2LastWord = 400;
constexpr u32 kAsf2BlockWords = 92;
constexpr u32 kAsf2MinimumWords = 496;
// The module and section CRCs need an image of more than this many words.
constexpr u32 kManageabilityMinimumWords = 510;

// The CRC-8 table of polynomial 0x07, built once at compile time.
struct Crc8Table {
    u8 entries[256];
    constexpr Crc8Table() : entries() {
        for (u32 i = 0; i < 256; i++) {
            u32 crc = i;
            for (u32 bit = 0; bit < 8; bit++) {
                crc = (crc & 0x80) != 0 ? ((crc << 1) ^ 0x07) : (crc << 1);
            }
            entries[i] = (u8)crc;
        }
    }
};
constexpr Crc8Table kCrc8;

u16 Swap(u16 value) {
    return (u16)((value << 8) | (value >> 8));
}

// The words of the data: the image's length, or the adapter's EEPROM size.
u32 DataWords(HWA_ADAPTER_HANDLE handle, const u16* image, u32 imageWords) {
    if (image != NULL) {
        return imageWords;
    }
    u32 size = 0;
    (void)HwaGetEepromSize(handle, &size);
    return size;
}

BOOLEAN IsNoPointer(u16 pointer) {
    return pointer == 0 || pointer == 0xFFFF;
}

} // namespace

u8 _HwaCrc8Update(u8 crc, u8 value) {
    return kCrc8.entries[crc ^ value];
}

HWA_STATUS _HwaReadEepromImageWord(HWA_ADAPTER_HANDLE handle, u32 index, u16* image, u32 imageWords, u16* value) {
    if (image == NULL) {
        return HwaReadEeprom16(handle, index, value);
    }
    if (index >= imageWords) {
        return HWA_EEPROM_INDEX_BAD;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *value = image[index];
    return HWA_SUCCESS;
}

HWA_STATUS _HwaWriteEepromImageWord(HWA_ADAPTER_HANDLE handle, u32 index, u16* image, u32 imageWords, u16 value) {
    if (image == NULL) {
        return HwaWriteEeprom16(handle, index, value);
    }
    if (index >= imageWords) {
        return HWA_EEPROM_INDEX_BAD;
    }
    image[index] = value;
    return HWA_SUCCESS;
}

// ---- ASF 1 ------------------------------------------------------------------------------------------------

HWA_STATUS _HwaCalculateAsf1Crc8(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, u32 firstByte, u8* crc) {
    const u32 words = DataWords(handle, image, imageWords);
    // An area that runs past the data would be summed with words that are not there.
    if (words < kAsf1MinimumWords || crc == NULL || (u64)firstByte + kAsf1Bytes > (u64)words * 2) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 end = firstByte + kAsf1Bytes;
    u8 value = 0;
    for (u32 b = firstByte; b < end; b += 2) {
        u16 word = 0;
        (void)_HwaReadEepromImageWord(handle, b / 2, image, imageWords, &word);
        value = _HwaCrc8Update(value, (u8)word);
        if (b + 1 != end) {
            value = _HwaCrc8Update(value, (u8)(word >> 8));
        }
    }
    *crc = value;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaCheckAsf1Crc8(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, u16 crcWord, u32 firstByte,
                             BOOLEAN update) {
    u16 stored = 0;
    HWA_STATUS status = _HwaReadEepromImageWord(handle, crcWord, image, imageWords, &stored);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u8 crc = 0;
    status = _HwaCalculateAsf1Crc8(handle, image, imageWords, firstByte, &crc);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (update) {
        return _HwaWriteEepromImageWord(handle, crcWord, image, imageWords, (u16)((crc << 8) | (stored & 0xFF)));
    }
    return (stored >> 8) != crc ? HWA_ASF1_CRC_INVALID : HWA_SUCCESS;
}

// ---- ASF 2 ------------------------------------------------------------------------------------------------

HWA_STATUS _HwaCalculateAsf2Checksum(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, u16 pointer,
                                     u16* checksum) {
    if (DataWords(handle, image, imageWords) < kAsf2MinimumWords || checksum == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 sum = 0;
    for (u32 w = kAsf2FirstWord; w <= kAsf2LastWord; w++) {
        u16 word = 0;
        (void)_HwaReadEepromImageWord(handle, w, image, imageWords, &word);
        sum = (u16)(sum + Swap(word));
    }
    for (u32 w = pointer; w < (u32)pointer + kAsf2BlockWords; w++) {
        u16 word = 0;
        (void)_HwaReadEepromImageWord(handle, w, image, imageWords, &word);
        sum = (u16)(sum + Swap(word));
    }
    *checksum = (u16)(0 - sum);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaCheckAsf2Checksum(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, BOOLEAN update) {
    u16 stored = 0;
    if (_HwaReadEepromImageWord(handle, kAsf2PointerWord, image, imageWords, &stored) != HWA_SUCCESS) {
        return HWA_EEPROM_READ_FAILED;
    }
    const u16 pointer = Swap(stored);
    if (pointer == 0) {
        return HWA_SUCCESS;
    }
    if (pointer == 0xFFFF) {
        return HWA_EEPROM_READ_FAILED;
    }
    const u16 size = (u16)DataWords(handle, image, imageWords);
    if (size < (u32)pointer + kAsf2BlockWords) {
        return HWA_EEPROM_INDEX_BAD;
    }
    // The checksum word follows the block. Placed at or before the end of the fixed area it would land
    // on the words it sums, on the pointer word itself or on the base words (the board's addresses and
    // the NVM checksum): an update there would corrupt what it guards, so such a pointer is refused.
    if ((u32)pointer + kAsf2BlockWords <= kAsf2LastWord) {
        return HWA_EEPROM_INDEX_BAD;
    }
    u16 checksum = 0;
    if (_HwaCalculateAsf2Checksum(handle, image, imageWords, pointer, &checksum) != HWA_SUCCESS) {
        return HWA_MNG_CRC_CALCULATION_FAILED;
    }
    checksum = Swap(checksum);
    const u32 checksumWord = (u32)pointer + kAsf2BlockWords;
    if (update) {
        return _HwaWriteEepromImageWord(handle, checksumWord, image, imageWords, checksum);
    }
    u16 current = 0;
    const HWA_STATUS status = _HwaReadEepromImageWord(handle, checksumWord, image, imageWords, &current);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return current != checksum ? HWA_ASF2_CHECKSUM_INVALID : HWA_SUCCESS;
}

// ---- manageability module (length and CRC in the first word) -------------------------------------------------

HWA_STATUS _HwaCalculateManageabilityModuleCrc8(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                                u32 pointerWord, u8* crc, u16* pointer) {
    u32 eepromWords = 0;
    (void)HwaGetEepromSize(handle, &eepromWords);
    const u32 size = image != NULL ? imageWords : eepromWords;
    if (size <= kManageabilityMinimumWords || crc == NULL || pointer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 moduleStart = 0;
    if (image != NULL || pointerWord < eepromWords) {
        if (_HwaReadEepromImageWord(handle, pointerWord, image, imageWords, &moduleStart) != HWA_SUCCESS) {
            return HWA_MNG_CRC_CALCULATION_FAILED;
        }
    } else {
        // The pointer word lies beyond the EEPROM: it is read from the flash.
        u32 flashSize = 0;
        (void)HwaGetFlashSize(handle, &flashSize);
        if (pointerWord >= flashSize) {
            return HWA_PARAMETER_INVALID;
        }
        if (HwaReadFlash16(handle, pointerWord * 2, &moduleStart) != HWA_SUCCESS) {
            return HWA_MNG_CRC_CALCULATION_FAILED;
        }
        if (moduleStart >= size) {
            moduleStart = 0;
        }
    }
    *pointer = moduleStart;
    if (IsNoPointer(moduleStart)) {
        return HWA_SUCCESS;
    }
    u16 first = 0;
    if (_HwaReadEepromImageWord(handle, moduleStart, image, imageWords, &first) != HWA_SUCCESS) {
        return HWA_MNG_CRC_CALCULATION_FAILED;
    }
    u8 value = 0;
    const u32 words = first & 0xFF;
    for (u32 w = moduleStart; w < (u32)moduleStart + words; w++) {
        u16 word = 0;
        if (_HwaReadEepromImageWord(handle, w, image, imageWords, &word) != HWA_SUCCESS) {
            return HWA_MNG_CRC_CALCULATION_FAILED;
        }
        value = _HwaCrc8Update(value, (u8)word);
        // The first word's high byte is the CRC itself and counts as 0.
        value = _HwaCrc8Update(value, w == moduleStart ? 0 : (u8)(word >> 8));
    }
    *crc = value;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaCheckManageabilityModuleCrc8(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, u32 pointerWord,
                                            BOOLEAN update) {
    u8 crc = 0;
    u16 pointer = 0;
    if (_HwaCalculateManageabilityModuleCrc8(handle, image, imageWords, pointerWord, &crc, &pointer) != HWA_SUCCESS) {
        return HWA_MNG_CRC_CALCULATION_FAILED;
    }
    if (pointer == 0) {
        return HWA_SUCCESS;
    }
    if (pointer == 0xFFFF) {
        return HWA_EEPROM_READ_FAILED;
    }
    u16 first = 0;
    if (_HwaReadEepromImageWord(handle, pointer, image, imageWords, &first) != HWA_SUCCESS) {
        return HWA_EEPROM_READ_FAILED;
    }
    if (update) {
        if (_HwaWriteEepromImageWord(handle, pointer, image, imageWords, (u16)((crc << 8) | (first & 0xFF))) !=
            HWA_SUCCESS) {
            return HWA_EEPROM_WRITE_FAILURE;
        }
        return HWA_SUCCESS;
    }
    return (first >> 8) != crc ? HWA_MNG_CHECKSUM_CALCULATION_FAILED : HWA_SUCCESS;
}

// ---- manageability section (length word, CRC word, data) --------------------------------------------------------

HWA_STATUS _HwaCalculateManageabilitySectionCrc8(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                                 u32 pointerWord, u8* crc, u16* pointer) {
    if (DataWords(handle, image, imageWords) <= kManageabilityMinimumWords || crc == NULL || pointer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 section = 0;
    if (_HwaReadEepromImageWord(handle, pointerWord, image, imageWords, &section) != HWA_SUCCESS) {
        return HWA_MNG_CRC_CALCULATION_FAILED;
    }
    *pointer = section;
    if (IsNoPointer(section)) {
        return HWA_SUCCESS;
    }
    u16 length = 0;
    if (_HwaReadEepromImageWord(handle, section, image, imageWords, &length) != HWA_SUCCESS) {
        return HWA_MNG_CRC_CALCULATION_FAILED;
    }
    u8 value = 0;
    for (u32 w = (u32)section + 2; w < (u32)section + 2 + length; w++) {
        u16 word = 0;
        if (_HwaReadEepromImageWord(handle, w, image, imageWords, &word) != HWA_SUCCESS) {
            return HWA_MNG_CRC_CALCULATION_FAILED;
        }
        value = _HwaCrc8Update(value, (u8)word);
        value = _HwaCrc8Update(value, (u8)(word >> 8));
    }
    *crc = value;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaCheckManageabilitySectionCrc8(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                             u32 pointerWord, BOOLEAN update) {
    u8 crc = 0;
    u16 pointer = 0;
    if (_HwaCalculateManageabilitySectionCrc8(handle, image, imageWords, pointerWord, &crc, &pointer) !=
        HWA_SUCCESS) {
        return HWA_MNG_CRC_CALCULATION_FAILED;
    }
    if (pointer == 0) {
        return HWA_SUCCESS;
    }
    if (pointer == 0xFFFF) {
        return HWA_EEPROM_READ_FAILED;
    }
    u16 stored = 0;
    if (_HwaReadEepromImageWord(handle, (u32)pointer + 1, image, imageWords, &stored) != HWA_SUCCESS) {
        return HWA_EEPROM_READ_FAILED;
    }
    if (update) {
        if (_HwaWriteEepromImageWord(handle, (u32)pointer + 1, image, imageWords, crc) != HWA_SUCCESS) {
            return HWA_EEPROM_WRITE_FAILURE;
        }
        return HWA_SUCCESS;
    }
    return stored != crc ? HWA_MNG_CHECKSUM_CALCULATION_FAILED : HWA_SUCCESS;
}

// ---- firmware module (own length in the first word, CRC after the block) -------------------------------------------

HWA_STATUS _HwaCalculateFirmwareModuleCrc8(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, u32 firstWord,
                                           u8* crc, u16* end) {
    if (DataWords(handle, image, imageWords) < firstWord || crc == NULL || end == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 length = 0;
    HWA_STATUS status = _HwaReadEepromImageWord(handle, firstWord, image, imageWords, &length);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // A length that carries the block past the last 16-bit word index (an erased 0xFFFF among them)
    // describes no block: its end would wrap to a word before it, which the update would overwrite.
    if ((u64)firstWord + length > 0xFFFF) {
        return HWA_PARAMETER_INVALID;
    }
    const u16 last = (u16)(firstWord + length);
    u8 value = 0;
    for (u32 w = firstWord; w < last; w++) {
        u16 word = 0;
        status = _HwaReadEepromImageWord(handle, w, image, imageWords, &word);
        if (status != HWA_SUCCESS) {
            return status;
        }
        value = _HwaCrc8Update(value, (u8)word);
        value = _HwaCrc8Update(value, (u8)(word >> 8));
    }
    *crc = value;
    *end = last;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaCheckFirmwareModuleCrc8(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, u32 firstWord,
                                       BOOLEAN update) {
    u8 crc = 0;
    u16 end = 0;
    if (_HwaCalculateFirmwareModuleCrc8(handle, image, imageWords, firstWord, &crc, &end) != HWA_SUCCESS) {
        return HWA_MNG_CRC_CALCULATION_FAILED;
    }
    if (end == 0) {
        return HWA_SUCCESS;
    }
    if (end == 0xFFFF) {
        return HWA_EEPROM_READ_FAILED;
    }
    u16 stored = 0;
    if (_HwaReadEepromImageWord(handle, end, image, imageWords, &stored) != HWA_SUCCESS) {
        return HWA_EEPROM_READ_FAILED;
    }
    const u16 expected = (u16)(crc << 8);
    if (update) {
        if (_HwaWriteEepromImageWord(handle, end, image, imageWords, expected) != HWA_SUCCESS) {
            return HWA_EEPROM_WRITE_FAILURE;
        }
        return HWA_SUCCESS;
    }
    return stored != expected ? HWA_FIRMWARE_CHECKSUM_CALCULATION_FAILED : HWA_SUCCESS;
}

namespace {

// Puts back every word that differs from `before` (what the part held before a write that failed).
void RestoreEepromWords(HWA_ADAPTER_HANDLE handle, const u16* before, u32 size) {
    for (u32 i = 0; i < size; i++) {
        u16 word = 0;
        if (HwaReadEeprom16(handle, i, &word) != HWA_SUCCESS || word != before[i]) {
            (void)HwaWriteEeprom16(handle, i, before[i]);
        }
    }
}

} // namespace

HWA_STATUS _HwaGenericWriteEepromImageWords(HWA_ADAPTER_HANDLE handle, const u16* image, u32 words, u32 first,
                                            const u16* previous) {
    if (image == NULL) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    u32 size = 0;
    HWA_STATUS status = HwaGetEepromSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (size == 0) {
        return HWA_EEPROM_SIZE_INCORRECT;
    }
    u16* before = (u16*)HwaAllocateMemory(size * (u32)sizeof(u16), __FILE__, __LINE__);
    if (before == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    for (u32 i = 0; i < size && status == HWA_SUCCESS; i++) {
        status = HwaReadEeprom16(handle, i, &before[i]);
    }
    if (status != HWA_SUCCESS) {
        HwaFreeMemory(before, __FILE__, __LINE__);
        return status;
    }
    const u32 end = words < size ? words : size;
    for (u32 i = first; i < end && status == HWA_SUCCESS; i++) {
        if (previous == NULL || previous[i] != image[i]) {
            status = HwaWriteEeprom16(handle, i, image[i]);
        }
    }
    // Each checksum's failure is told: a manageability word that did not take is no success. A family
    // without manageability checksums has nothing to update there.
    if (status == HWA_SUCCESS) {
        status = HwaUpdateManageabilityChecksums(handle, NULL, 0);
        if (status == HWA_NOT_IMPLEMENTED) {
            status = HWA_SUCCESS;
        }
    }
    if (status == HWA_SUCCESS) {
        status = HwaUpdateEepromChecksum(handle);
    }
    if (status != HWA_SUCCESS) {
        RestoreEepromWords(handle, before, size);
    }
    HwaFreeMemory(before, __FILE__, __LINE__);
    return status;
}
