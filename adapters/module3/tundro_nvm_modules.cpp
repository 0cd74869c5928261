// The 10-gigabit adapter module's firmware-module checksums.
#include "tundro_nvm_modules.h"

#include "device_api.h"
#include "devicegen_i.h"
#include "hwastatus.h"
#include "shared/tundro_regs.h"
#include "tundro_i.h"

namespace {

// The smallest NVM or image the sub-module CRCs are worked on.
constexpr u32 kMinimumWords = 511;
// t101, t102 and t104: the module's words that point to its sub-modules, in the order they are checked.
constexpr u32 kSubmodulePointers[] = {0, 5, 6, 7, 8, 10};
// t105 on: self-relative pointers follow the module's first word.
constexpr u32 kSelfRelativeEntriesT105 = 8;
constexpr u32 kSelfRelativeEntriesT106 = 9;

bool IsBlank(u16 pointer) {
    return pointer == 0 || pointer == 0xFFFF;
}

// The most words an NVM holds; a combination image (0x10000 words at least past its firmware offset)
// always has this many behind either bank.
constexpr u32 kLargestNvmWords = 0x8000;

// Where a sub-module's words are read and written: the bank (as long as the NVM), else the image, else
// the NVM (NULL). An image without a bank is worked on as itself, never through the device's NVM.
struct Words {
    u16* data;
    u32 count;
};
Words SubmoduleWords(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, u16* bank) {
    if (bank != NULL) {
        u32 size = 0;
        (void)HwaGetEepromSize(handle, &size);
        return {bank, size < kLargestNvmWords ? size : kLargestNvmWords};
    }
    return {image, image != NULL ? imageWords : 0};
}

// The firmware module's first word from its pointer word.
u32 ModuleStart(u16 pointer) {
    if ((pointer & TUNDRO_NVM_FW_PTR_UNITS) != 0) {
        return static_cast<u32>(pointer & TUNDRO_NVM_FW_PTR_MASK) * TUNDRO_NVM_FW_UNIT_WORDS;
    }
    return pointer;
}

bool BankIsValid(const u16* bank) {
    return (bank[0] & TUNDRO_T104_BANK_VALID_MASK) == TUNDRO_T104_BANK_VALID;
}

// A CRC word of the device's NVM written, what it held noted first.
HWA_STATUS StoreCrcWord(HWA_ADAPTER_HANDLE handle, TundroCrcJournal* journal, u32 place, u16 held,
                        u16 value) {
    if (journal->count == TundroCrcJournal::kWords) {
        return HWA_PARAMETER_INVALID;
    }
    if (HwaWriteEeprom16(handle, place, value) != HWA_SUCCESS) {
        return HWA_EEPROM_WRITE_FAILURE;
    }
    journal->place[journal->count] = place;
    journal->held[journal->count] = held;
    journal->count++;
    return HWA_SUCCESS;
}

void PutBackCrcWords(HWA_ADAPTER_HANDLE handle, TundroCrcJournal* journal) {
    while (journal->count != 0) {
        journal->count--;
        (void)HwaWriteEeprom16(handle, journal->place[journal->count], journal->held[journal->count]);
    }
}

// Stores `crc` in the high byte of the word at `place` (none at 0; 0xFFFF cannot be read), keeping the low
// byte where `keepLow` says (a module's first word holds its length there).
HWA_STATUS StoreCrcAt(HWA_ADAPTER_HANDLE handle, TundroCrcJournal* journal, u16 place, u8 crc, bool keepLow) {
    if (place == 0) {
        return HWA_SUCCESS;
    }
    u16 held = 0;
    if (place == 0xFFFF || HwaReadEeprom16(handle, place, &held) != HWA_SUCCESS) {
        return HWA_EEPROM_READ_FAILED;
    }
    return StoreCrcWord(handle, journal, place, held,
                        static_cast<u16>((crc << 8) | (keepLow ? held & 0xFF : 0)));
}

// The stores of _HwaCheckManageabilityModuleCrc8, _HwaTundroCheckFirmwareSubmoduleCrc8 (without a bank) and
// _HwaCheckFirmwareModuleCrc8 on the device's NVM, with the same answers, each word noted in the journal.
HWA_STATUS StoreSubmoduleCrc(HWA_ADAPTER_HANDLE handle, u32 pointerWord, bool banked,
                             TundroCrcJournal* journal) {
    u8 crc = 0;
    u16 pointer = 0;
    const HWA_STATUS calculated =
        banked ? _HwaTundroCalculateFirmwareSubmoduleCrc8(handle, NULL, 0, NULL, pointerWord, &crc, &pointer)
               : _HwaCalculateManageabilityModuleCrc8(handle, NULL, 0, pointerWord, &crc, &pointer);
    if (calculated != HWA_SUCCESS) {
        return HWA_MNG_CRC_CALCULATION_FAILED;
    }
    return StoreCrcAt(handle, journal, pointer, crc, true);
}

HWA_STATUS StoreBlockCrc(HWA_ADAPTER_HANDLE handle, u32 firstWord, TundroCrcJournal* journal) {
    u8 crc = 0;
    u16 end = 0;
    if (_HwaCalculateFirmwareModuleCrc8(handle, NULL, 0, firstWord, &crc, &end) != HWA_SUCCESS) {
        return HWA_MNG_CRC_CALCULATION_FAILED;
    }
    return StoreCrcAt(handle, journal, end, crc, false);
}

// The update or check; on the device's NVM with `journal` (an update), each CRC word stored is noted there.
HWA_STATUS UpdateOrCheck(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, BOOLEAN update,
                         TundroCrcJournal* journal);

} // namespace

HWA_STATUS _HwaTundroCalculateFirmwareSubmoduleCrc8(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                                    u16* bank, u32 pointerWord, u8* crc, u16* pointer) {
    u32 size = 0;
    (void)HwaGetEepromSize(handle, &size);
    const u32 total = image != NULL ? imageWords : size;
    if (total < kMinimumWords || crc == NULL || pointer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 start = 0;
    // An image is read as the image throughout; only the device's pointer can lie in flash, beyond the
    // shadow RAM.
    if (image != NULL || pointerWord < size) {
        if (_HwaReadEepromImageWord(handle, pointerWord, image, imageWords, &start) != HWA_SUCCESS) {
            return HWA_MNG_CRC_CALCULATION_FAILED;
        }
    } else {
        u32 flashSize = 0;
        (void)HwaGetFlashSize(handle, &flashSize);
        if (pointerWord >= flashSize) {
            return HWA_PARAMETER_INVALID;
        }
        if (HwaReadFlash16(handle, pointerWord * 2, &start) != HWA_SUCCESS) {
            return HWA_MNG_CRC_CALCULATION_FAILED;
        }
        if (start >= total) {
            start = 0;
        }
    }
    *pointer = start;
    if (IsBlank(start)) {
        return HWA_SUCCESS;
    }
    const Words words = SubmoduleWords(handle, image, imageWords, bank);
    u16 first = 0;
    if (_HwaReadEepromImageWord(handle, start, words.data, words.count, &first) != HWA_SUCCESS) {
        return HWA_MNG_CRC_CALCULATION_FAILED;
    }
    u8 value = 0;
    const u32 end = static_cast<u32>(start) + (first & 0xFF);
    for (u32 w = start; w < end; w++) {
        // A word that cannot be read has no CRC: counted as 0 it would give one the firmware rejects,
        // stored as if sound.
        u16 word = 0;
        if (_HwaReadEepromImageWord(handle, w, words.data, words.count, &word) != HWA_SUCCESS) {
            return HWA_MNG_CRC_CALCULATION_FAILED;
        }
        value = _HwaCrc8Update(value, static_cast<u8>(word));
        // The first word's high byte holds the CRC and counts as 0.
        value = _HwaCrc8Update(value, w == start ? 0 : static_cast<u8>(word >> 8));
    }
    *crc = value;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroCheckFirmwareSubmoduleCrc8(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                                u16* bank, u32 pointerWord, BOOLEAN update) {
    u8 crc = 0;
    u16 pointer = 0;
    if (_HwaTundroCalculateFirmwareSubmoduleCrc8(handle, image, imageWords, bank, pointerWord, &crc,
                                                 &pointer) != HWA_SUCCESS) {
        return HWA_MNG_CRC_CALCULATION_FAILED;
    }
    if (pointer == 0) {
        return HWA_SUCCESS;
    }
    if (pointer == 0xFFFF) {
        return HWA_EEPROM_READ_FAILED;
    }
    const Words words = SubmoduleWords(handle, image, imageWords, bank);
    u16 first = 0;
    if (_HwaReadEepromImageWord(handle, pointer, words.data, words.count, &first) != HWA_SUCCESS) {
        return HWA_EEPROM_READ_FAILED;
    }
    if (update) {
        const u16 stored = static_cast<u16>((crc << 8) | (first & 0xFF));
        if (_HwaWriteEepromImageWord(handle, pointer, words.data, words.count, stored) != HWA_SUCCESS) {
            return HWA_EEPROM_WRITE_FAILURE;
        }
        return HWA_SUCCESS;
    }
    return (first >> 8) != crc ? HWA_MNG_CHECKSUM_CALCULATION_FAILED : HWA_SUCCESS;
}

HWA_STATUS _HwaTundroUpdateManageabilityChecksums(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                                  BOOLEAN update) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (image != NULL || update == FALSE) {
        return UpdateOrCheck(handle, image, imageWords, update, NULL);
    }
    TundroCrcJournal journal;
    const HWA_STATUS status = UpdateOrCheck(handle, NULL, 0, TRUE, &journal);
    if (status != HWA_SUCCESS) {
        PutBackCrcWords(handle, &journal);
    }
    return status;
}

HWA_STATUS _HwaTundroUpdateAllChecksums(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    TundroCrcJournal journal;
    HWA_STATUS status = UpdateOrCheck(handle, NULL, 0, TRUE, &journal);
    if (status == HWA_SUCCESS) {
        // A checksum update that fails puts its own word back.
        status = HwaUpdateEepromChecksum(handle);
    }
    if (status != HWA_SUCCESS) {
        PutBackCrcWords(handle, &journal);
    }
    return status;
}

namespace {

HWA_STATUS UpdateOrCheck(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, BOOLEAN update,
                         TundroCrcJournal* journal) {
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    const bool t104 = _HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_T104_FLASH_MODULES);

    // The words worked on and the firmware module's first word in them.
    u16* words = image;
    u32 count = imageWords;
    u16* bank = NULL;
    u32 module = 0;
    if (t104 && image != NULL && imageWords > TUNDRO_T104_BANK_WORDS) {
        // A combination image: the valid shadow-RAM bank points to the firmware region, which becomes the
        // image the sub-modules are found in.
        if (imageWords < 2 * TUNDRO_T104_BANK_WORDS) {
            return HWA_EEPROM_IMAGE_BAD;
        }
        if (BankIsValid(image)) {
            bank = image;
        } else if (BankIsValid(image + TUNDRO_T104_BANK_WORDS)) {
            bank = image + TUNDRO_T104_BANK_WORDS;
        } else {
            return HWA_EEPROM_IMAGE_BAD;
        }
        const u16 pointer = bank[TUNDRO_NVM_FW_PTR];
        if (IsBlank(pointer) || (pointer & TUNDRO_NVM_FW_PTR_UNITS) == 0) {
            return HWA_EEPROM_IMAGE_BAD;
        }
        const u32 offset = ModuleStart(pointer);
        const u32 region = (bank[0] & TUNDRO_T104_FW_REGION_CODE_MASK) == TUNDRO_T104_FW_REGION_CODE_SMALL
                               ? TUNDRO_T104_FW_REGION_SMALL_WORDS
                               : TUNDRO_T104_FW_REGION_LARGE_WORDS;
        if (offset > imageWords || imageWords - offset < region) {
            return HWA_FLASH_IMAGE_BAD;
        }
        words = image + offset;
        count = region;
    } else {
        u16 pointer = 0;
        const HWA_STATUS status =
            _HwaReadEepromImageWord(handle, TUNDRO_NVM_FW_PTR, image, imageWords, &pointer);
        if (status != HWA_SUCCESS) {
            return status;
        }
        if (IsBlank(pointer)) {
            return HWA_SUCCESS;
        }
        module = ModuleStart(pointer);
    }

    if (!_HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_T105_CLASS)) {
        for (u32 k : kSubmodulePointers) {
            const bool banked = t104 && k == TUNDRO_FW_SUBMODULE_T104_BANKED;
            const HWA_STATUS status =
                journal != NULL ? StoreSubmoduleCrc(handle, module + k, banked, journal)
                : banked
                    ? _HwaTundroCheckFirmwareSubmoduleCrc8(handle, words, count, bank, module + k, update)
                    : _HwaCheckManageabilityModuleCrc8(handle, words, count, module + k, update);
            if (status != HWA_SUCCESS) {
                return status;
            }
        }
        return HWA_SUCCESS;
    }

    // t105 on: entry 0 is the module itself, entry i (from 1) starts i + word(i) words into it.
    const u32 entries = _HwaTundroGetLibraryMacType(adapter) == HWA_TUNDRO_MAC_T105
                            ? kSelfRelativeEntriesT105
                            : kSelfRelativeEntriesT106;
    u32 start[kSelfRelativeEntriesT106] = {};
    bool present[kSelfRelativeEntriesT106] = {true};
    for (u32 i = 1; i < entries; i++) {
        u16 word = 0;
        const HWA_STATUS status = _HwaReadEepromImageWord(handle, module + i, words, count, &word);
        if (status != HWA_SUCCESS) {
            return status;
        }
        present[i] = !IsBlank(word);
        start[i] = i + word;
    }
    for (u32 i = 0; i < entries; i++) {
        if (!present[i]) {
            continue;
        }
        const HWA_STATUS status =
            journal != NULL ? StoreBlockCrc(handle, module + start[i], journal)
                            : _HwaCheckFirmwareModuleCrc8(handle, words, count, module + start[i], update);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    return HWA_SUCCESS;
}

} // namespace

u32 _HwaTundroGetManageabilityChecksumCount(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords) {
    (void)handle;
    (void)image;
    (void)imageWords;
    return 2;
}
