// The first 10-gigabit family's EEPROM operations: the station address from the cached image, word reads
// and writes on the device, the checksum and whole images. The update tool opens every board of the family
// through these.
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwastatus.h"
#include "shared/plenk_ee.h"
#include "sorva_i.h"

namespace {

plenk_hw* HwOf(HWA_ADAPTER_STRUCTURE* adapter) {
    return &_HwaSorvaGetInterface(adapter)->hw;
}

// The status of a Microwire step that did (or did not) see the part ready: a device that no longer answers
// is told from a part that never finished, which may not hold the word.
HWA_STATUS StepStatus(HWA_ADAPTER_STRUCTURE* adapter, BOOLEAN ready) {
    if (ready) {
        return HWA_SUCCESS;
    }
    const HWA_STATUS answer = _HwaSorvaDeviceAnswers(adapter);
    return answer != HWA_SUCCESS ? answer : HWA_TIMEOUT_ERROR;
}

// Reads that may see a word again before it counts as not written, and checksum updates that may run
// again before the image counts as not summing right: a READ the part does not answer leaves the
// data-out line low, which reads as a word of 0.
constexpr u32 kVerifyReads = 3;
constexpr u32 kChecksumAttempts = 3;

HWA_STATUS ReadWord(HWA_ADAPTER_STRUCTURE* adapter, u16 address, u16* value) {
    const u16 read = plenk_ee_read_word(HwOf(adapter), address);
    // A word of all ones may be an erased word or a device that no longer answers.
    if (read == 0xFFFF) {
        const HWA_STATUS answer = _HwaSorvaDeviceAnswers(adapter);
        if (answer != HWA_SUCCESS) {
            return answer;
        }
    }
    *value = read;
    return HWA_SUCCESS;
}

// A word write, read back: a part that showed ready but did not program (ready is also what it shows
// then) leaves the old word, and the caller must learn it.
HWA_STATUS WriteWord(HWA_ADAPTER_STRUCTURE* adapter, u16 address, u16 value) {
    HWA_STATUS status = StepStatus(adapter, plenk_ee_write_word(HwOf(adapter), address, value));
    if (status != HWA_SUCCESS) {
        return status;
    }
    for (u32 attempt = 0; attempt < kVerifyReads; attempt++) {
        u16 stored = 0;
        status = ReadWord(adapter, address, &stored);
        if (status != HWA_SUCCESS) {
            return status;
        }
        if (stored == value) {
            return HWA_SUCCESS;
        }
    }
    return HWA_EEPROM_WRITE_FAILURE;
}

} // namespace

HWA_STATUS _HwaSorvaReadAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u8* macAddress) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (macAddress == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    plenk_hw* hw = HwOf(adapter);
    // An image that fails its checksum or signature gives no address: the caller must not take whatever
    // its buffer held for the board's.
    if (!plenk_ee_image_valid(hw)) {
        std::memset(macAddress, 0, 6);
        const HWA_STATUS answer = _HwaSorvaDeviceAnswers(adapter);
        return answer != HWA_SUCCESS ? answer : HWA_EEPROM_IMAGE_BAD;
    }
    plenk_get_ee_mac_addr(hw, macAddress);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSorvaGetEepromSize(HWA_ADAPTER_HANDLE handle, u32* sizeInWords) {
    if (_HwaSorvaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (sizeInWords == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *sizeInWords = PLENK_EEPROM_WORDS;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSorvaReadEeprom16(HWA_ADAPTER_HANDLE handle, u32 word, u16* value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (word >= PLENK_EEPROM_WORDS) {
        return HWA_EEPROM_INDEX_BAD;
    }
    return ReadWord(adapter, (u16)word, value);
}

HWA_STATUS _HwaSorvaWriteEeprom16(HWA_ADAPTER_HANDLE handle, u32 word, u16 value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (word >= PLENK_EEPROM_WORDS) {
        return HWA_EEPROM_INDEX_BAD;
    }
    return WriteWord(adapter, (u16)word, value);
}

HWA_STATUS _HwaSorvaUpdateEepromChecksum(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaSorvaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The sum reads every word first: a device that no longer answers is told before that.
    const HWA_STATUS answer = _HwaSorvaDeviceAnswers(adapter);
    if (answer != HWA_SUCCESS) {
        return answer;
    }
    // A word misread while summing gives a checksum that does not sum right: the image is summed again
    // after the write, and the checksum computed again while it does not.
    for (u32 attempt = 0; attempt < kChecksumAttempts; attempt++) {
        u16 checksum = 0;
        HWA_STATUS status = _HwaSorvaCalculateEepromChecksum(handle, &checksum);
        if (status == HWA_SUCCESS) {
            status = WriteWord(adapter, PLENK_EE_CHECKSUM_WORD, checksum);
        }
        // Summed again: the checksum the words now ask for must be the one the part holds.
        u16 wanted = 0;
        u16 stored = 0;
        if (status == HWA_SUCCESS) {
            status = _HwaSorvaCalculateEepromChecksum(handle, &wanted);
        }
        if (status == HWA_SUCCESS) {
            status = ReadWord(adapter, PLENK_EE_CHECKSUM_WORD, &stored);
        }
        if (status != HWA_SUCCESS) {
            return status;
        }
        if (stored == wanted) {
            return HWA_SUCCESS;
        }
    }
    return HWA_EEPROM_WRITE_FAILURE;
}

HWA_STATUS _HwaSorvaCalculateEepromChecksum(HWA_ADAPTER_HANDLE handle, u16* checksum) {
    if (_HwaSorvaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (checksum == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 sum = 0;
    for (u32 i = 0; i < PLENK_EE_CHECKSUM_WORD; i++) {
        u16 word = 0;
        const HWA_STATUS status = _HwaSorvaReadEeprom16(handle, i, &word);
        if (status != HWA_SUCCESS) {
            return status;
        }
        sum = (u16)(sum + word);
    }
    *checksum = (u16)(PLENK_EE_CHECKSUM_SUM - sum);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSorvaWriteEepromImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN takeAddresses,
                                     u16* previous) {
    if (_HwaSorvaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (image == NULL) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    // Without the flag the device keeps its station address (words 0 to 2).
    return _HwaGenericWriteEepromImageWords(handle, image, words, takeAddresses ? 0u : 3u, previous);
}
