// The iWARP family's sectioned EEPROM: 1024 words behind the EEPROM command and data registers, a table of
// five sections walked once per adapter, section 2 with the MAC address, the PHY bytes, a signature and the
// software checksum.
#include <cstring>

#include "bexel_i.h"
#include "device_api.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"

namespace {

constexpr u32 kCommandPolls = 100000;
constexpr u32 kPollMicroseconds = 10;

constexpr u16 kSignatures[HWA_BEXEL_SECTIONS] = {HWA_BEXEL_SIGNATURE_1, HWA_BEXEL_SIGNATURE_2,
                                                 HWA_BEXEL_SIGNATURE_3, HWA_BEXEL_SIGNATURE_4,
                                                 HWA_BEXEL_SIGNATURE_5};

void Entering(const char* name) {
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Entering function %s ...\n", name);
}

// Runs one word command and waits for its start bit to clear.
HWA_STATUS RunCommand(HWA_ADAPTER_STRUCTURE* adapter, u32 command, u32 startBit) {
    _HwaBexelWriteDirect(adapter, BEXEL_EEPROM_COMMAND, command);
    u32 value = 0;
    for (u32 i = 0; i < kCommandPolls; i++) {
        HwaDelayMicroseconds(kPollMicroseconds);
        value = _HwaBexelReadDirect(adapter, BEXEL_EEPROM_COMMAND);
        if ((value & startBit) == 0) {
            return HWA_SUCCESS;
        }
    }
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Eeprom command is in progress, Read Command: 0x%x\n", value);
    return HWA_TIMEOUT_ERROR;
}

// The word range check of both word accesses, after the table walk.
HWA_STATUS CheckWord(HWA_ADAPTER_STRUCTURE* adapter, u32 word) {
    const HWA_STATUS status = _HwaBexelReadEepromSectionTable(adapter);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (word >= _HwaBexelInterfaceOf(adapter)->EepromSize) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Invalid word offset: 0x%x\n", word);
        return HWA_EEPROM_INDEX_BAD;
    }
    return HWA_SUCCESS;
}

u16 Word(HWA_ADAPTER_STRUCTURE* adapter, u32 index, HWA_STATUS* status = NULL) {
    u16 value = 0;
    const HWA_STATUS s = HwaReadEeprom16(adapter, index, &value);
    if (status != NULL) {
        *status = s;
    }
    return s == HWA_SUCCESS ? value : 0;
}

} // namespace

HWA_STATUS _HwaBexelReadEepromSectionTable(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = _HwaBexelInterfaceOf(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (iface->SectionTableRead != 0) {
        return HWA_SUCCESS;
    }
    iface->SectionTableRead = 1;
    iface->EepromSize = HWA_BEXEL_EEPROM_WORDS;
    u16* start = iface->SectionStart;
    if (start[0] == 0) {
        const u32 b = Word(adapter, 0) & 0xFF;
        u32 n = b & 0x7F;
        if ((b & 0x80) != 0) {
            n *= 2;
        }
        start[0] = static_cast<u16>(4 * n + 1);
    }
    // A start beyond the EEPROM (a blank or damaged table) is kept at 0, so that no section lookup points
    // outside the part and section 2's last word stays inside it.
    auto bounded = [](u32 value) -> u16 {
        return value < HWA_BEXEL_EEPROM_WORDS ? static_cast<u16>(value) : 0;
    };
    u32 sum = 0;
    for (u32 k = 0; k < 3; k++) {
        if (start[k + 1] == 0) {
            const u16 lengthWord = start[k] != 0 ? Word(adapter, start[k] + 1u) : 0;
            const u32 l = lengthWord & 0xFF;
            const u32 m = lengthWord >> 8;
            sum += 4 * l;
            start[k + 1] = start[k] != 0 ? bounded(start[k] + 4 * l * (m + 1)) : 0;
        }
    }
    if (start[4] == 0) {
        const u16 lengthWord = start[3] != 0 ? Word(adapter, start[3] + 1u) : 0;
        sum += 4 * (lengthWord & 0xFF);
        start[4] = start[3] != 0 ? bounded(start[3] + sum) : 0;
    }
    // Section 2 must leave room for its checksum word.
    if (start[1] + HWA_BEXEL_S2_CHECKSUM >= HWA_BEXEL_EEPROM_WORDS) {
        start[1] = 0;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaBexelRereadEepromSectionTable(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = _HwaBexelInterfaceOf(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    iface->SectionTableRead = 0;
    std::memset(iface->SectionStart, 0, sizeof(iface->SectionStart));
    return _HwaBexelReadEepromSectionTable(adapter);
}

u16 _HwaBexelGetEepromSectionStartOffset(HWA_ADAPTER_STRUCTURE* adapter, u32 section) {
    if (section < 1 || section > HWA_BEXEL_SECTIONS) {
        return 0;
    }
    (void)_HwaBexelReadEepromSectionTable(adapter);
    HWA_BEXEL_ADAPTER_INTERFACE* iface = _HwaBexelInterfaceOf(adapter);
    return iface != NULL ? iface->SectionStart[section - 1] : 0;
}

HWA_STATUS _HwaBexelGetEepromSize(HWA_ADAPTER_HANDLE handle, u32* sizeInWords) {
    Entering("_HwaBexelGetEepromSize");
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    HWA_BEXEL_ADAPTER_INTERFACE* iface = _HwaBexelInterfaceOf(adapter);
    if (iface->EepromSize == 0) {
        (void)_HwaBexelReadEepromSectionTable(adapter);
    }
    if (sizeInWords != NULL) {
        *sizeInWords = iface->EepromSize;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaBexelReadEeprom16(HWA_ADAPTER_HANDLE handle, u32 word, u16* value) {
    Entering("_HwaBexelReadEeprom16");
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    HWA_STATUS status = CheckWord(adapter, word);
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = RunCommand(adapter, word | BEXEL_EEPROM_READ_START, BEXEL_EEPROM_READ_START);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const u32 data = _HwaBexelReadDirect(adapter, BEXEL_EEPROM_DATA);
    if (value != NULL) {
        *value = static_cast<u16>(data & BEXEL_EEPROM_DATA_MASK);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaBexelWriteEeprom16(HWA_ADAPTER_HANDLE handle, u32 word, u16 value) {
    Entering("_HwaBexelWriteEeprom16");
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    const HWA_STATUS status = CheckWord(adapter, word);
    if (status != HWA_SUCCESS) {
        return status;
    }
    _HwaBexelWriteDirect(adapter, BEXEL_EEPROM_DATA, value);
    return RunCommand(adapter, word | BEXEL_EEPROM_WRITE_START, BEXEL_EEPROM_WRITE_START);
}

HWA_STATUS _HwaBexelCalculateEepromSwChecksum(HWA_ADAPTER_HANDLE handle, u16* checksum) {
    Entering("_HwaBexelCalculateEepromSwChecksum");
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    const u32 s = _HwaBexelGetEepromSectionStartOffset(adapter, 2);
    u16 sum = 0;
    HWA_STATUS status = HWA_SUCCESS;
    for (u32 i = 0; i < HWA_BEXEL_S2_CHECKSUM; i++) {
        const u16 word = Word(adapter, s + i, &status);
        if (status != HWA_SUCCESS) {
            break;
        }
        sum = static_cast<u16>(sum + word);
    }
    if (checksum != NULL) {
        *checksum = sum;
    }
    return status;
}

HWA_STATUS _HwaBexelUpdateEepromSwSignature(HWA_ADAPTER_HANDLE handle) {
    Entering("_HwaBexelUpdateEepromSwSignature");
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    const u32 s = _HwaBexelGetEepromSectionStartOffset(adapter, 2);
    return _HwaBexelWriteEeprom16(adapter, s + HWA_BEXEL_S2_SIGNATURE, HWA_BEXEL_SIGNATURE_2);
}

HWA_STATUS _HwaBexelUpdateEepromSwChecksum(HWA_ADAPTER_HANDLE handle) {
    Entering("_HwaBexelUpdateEepromSwChecksum");
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    const u32 s = _HwaBexelGetEepromSectionStartOffset(adapter, 2);
    // Writing a signature and a checksum into what is not section 2 (a blank or foreign image, whose
    // section table points anywhere) would damage it: the image must already carry section 2.
    if (_HwaBexelVerifyEepromSignature(adapter, 2) != HWA_SUCCESS) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    (void)_HwaBexelUpdateEepromSwSignature(adapter);
    u16 word0 = 0;
    HWA_STATUS status = HwaReadEeprom16(adapter, 0, &word0);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u16 checksum = 0;
    status = HwaCalculateEepromChecksum(adapter, &checksum);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return HwaWriteEeprom16(adapter, s + HWA_BEXEL_S2_CHECKSUM, checksum);
}

HWA_STATUS _HwaBexelVerifyEepromChecksum(HWA_ADAPTER_HANDLE handle) {
    Entering("_HwaBexelVerifyEepromChecksum");
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    u16 word0 = 0;
    if (HwaReadEeprom16(adapter, 0, &word0) != HWA_SUCCESS) {
        return HWA_EEPROM_READ_FAILED;
    }
    // A sum or stored word that could not be read is no match.
    u16 checksum = 0;
    if (HwaCalculateEepromChecksum(adapter, &checksum) != HWA_SUCCESS) {
        return HWA_EEPROM_READ_FAILED;
    }
    const u32 s = _HwaBexelGetEepromSectionStartOffset(adapter, 2);
    u16 stored = 0;
    if (HwaReadEeprom16(adapter, s + HWA_BEXEL_S2_CHECKSUM, &stored) != HWA_SUCCESS) {
        return HWA_EEPROM_READ_FAILED;
    }
    return stored == checksum ? HWA_SUCCESS : HWA_MNG_CRC_CALCULATION_FAILED;
}

HWA_STATUS _HwaBexelVerifyEepromSignature(HWA_ADAPTER_HANDLE handle, u32 section) {
    Entering("_HwaBexelVerifyEepromSignature");
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    const u32 s = _HwaBexelGetEepromSectionStartOffset(adapter, section);
    const u16 expected = section >= 1 && section <= HWA_BEXEL_SECTIONS ? kSignatures[section - 1] : 0;
    u16 value = 0;
    (void)HwaReadEeprom16(adapter, s + 2, &value);
    return value == expected ? HWA_SUCCESS : HWA_EEPROM_IMAGE_BAD;
}

HWA_STATUS _HwaBexelWriteMacAddressToImage(HWA_ADAPTER_HANDLE handle, u16* image) {
    Entering("_HwaBexelWriteMacAddressToImage");
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    if (image == NULL) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    const u32 s = _HwaBexelGetEepromSectionStartOffset(adapter, 2);
    for (u32 i = 0; i < 3; i++) {
        HWA_STATUS status = HWA_SUCCESS;
        const u16 word = Word(adapter, s + HWA_BEXEL_S2_MAC + i, &status);
        if (status != HWA_SUCCESS) {
            return status;
        }
        image[s + HWA_BEXEL_S2_MAC + i] = word;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaBexelWriteEepromImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN keepMac,
                                     u16* previousImage) {
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Entering function _HwaBexelWriteEepromImage\n");
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    if (image == NULL) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    u32 size = 0;
    (void)HwaGetEepromSize(adapter, &size);
    if (!keepMac && words > _HwaBexelGetEepromSectionStartOffset(adapter, 2) + HWA_BEXEL_S2_MAC + 2u) {
        const HWA_STATUS status = _HwaBexelWriteMacAddressToImage(adapter, image);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    const u32 n = words < size ? words : size;
    for (u32 i = 0; i < n; i++) {
        if (previousImage == NULL || previousImage[i] != image[i]) {
            const HWA_STATUS status = HwaWriteEeprom16(adapter, i, image[i]);
            if (status != HWA_SUCCESS) {
                return status;
            }
        }
    }
    return HwaUpdateEepromChecksum(adapter);
}

HWA_STATUS _HwaBexelWriteEepromImageToBuffer(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                             BOOLEAN keepMac, u16* destination, s32 destinationWords) {
    Entering("_HwaBexelWriteEepromImageToBuffer");
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    if (adapter == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (image == NULL || destination == NULL) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    if (!keepMac && words > _HwaBexelGetEepromSectionStartOffset(adapter, 2) + HWA_BEXEL_S2_MAC + 2u) {
        (void)_HwaBexelWriteMacAddressToImage(adapter, image);
    }
    const u32 destinationCount = destinationWords > 0 ? static_cast<u32>(destinationWords) : 0;
    const u32 n = destinationCount < words ? destinationCount : words;
    std::memcpy(destination, image, static_cast<size_t>(n) * sizeof(u16));
    return HWA_SUCCESS;
}

HWA_STATUS _HwaBexelWriteMacAddressToEeprom(HWA_ADAPTER_HANDLE handle, u32 index, u8* address) {
    Entering("_HwaBexelWriteMacAddressToEeprom");
    HWA_ADAPTER_STRUCTURE* adapter = static_cast<HWA_ADAPTER_STRUCTURE*>(handle);
    if (index != 0) {
        return HWA_FEATURE_NOT_SUPPORTED;
    }
    if (address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 s = _HwaBexelGetEepromSectionStartOffset(adapter, 2);
    HWA_STATUS status = HWA_SUCCESS;
    for (u32 i = 0; i < 3; i++) {
        status = HwaWriteEeprom16(adapter, s + HWA_BEXEL_S2_MAC + i,
                                  static_cast<u16>(address[2 * i] << 8 | address[2 * i + 1]));
    }
    return status;
}
