// The 10/100 family's Microwire EEPROM: the bit-level protocol through the EEPROM control byte, size
// detection, word read and write, the image write, the checksum (all words sum to 0xBABA), the
// manageability checksum, the NVM version string and the MAC address.
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "mirdo_i.h"
#include "winlibraryos_i.h"

namespace {

constexpr u32 kBitUs = 5;
constexpr u32 kSelectUs = 10;
constexpr u32 kReadyPolls = 200000;
constexpr u32 kReadAttempts = 3;
constexpr u16 kRead = 0x6;  // 110b
constexpr u16 kWrite = 0x5; // 101b
constexpr u32 kOpcodeBits = 3;
constexpr u16 kEwen = 0x13;   // shifted left by (address width - 2)
constexpr u16 kEwds6 = 0x10F; // 6 address bits
constexpr u16 kEwds8 = 0x43C; // 8 address bits

u8 ReadControl(HWA_ADAPTER_HANDLE handle) {
    u8 value = 0;
    (void)HwaReadMacRegister8(handle, MIRDO_EEPROM_CONTROL, &value);
    return value;
}

void WriteControl(HWA_ADAPTER_HANDLE handle, u8 value) {
    (void)HwaWriteMacRegister8(handle, MIRDO_EEPROM_CONTROL, value);
}

// The size the family record holds; a size never measured (the adapter opened without EEPROM access) is
// measured now and kept, so that indexes are checked against the part and not taken modulo 256.
u32 EepromWords(HWA_ADAPTER_HANDLE handle) {
    HWA_MIRDO_ADAPTER_INTERFACE* record = _HwaMirdoInterfaceOf(handle);
    if (record == NULL) {
        return 0;
    }
    if (record->EepromSize == 0) {
        u32 size = 0;
        (void)_HwaMirdoGetEepromSize(handle, &size);
        record->EepromSize = (u16)size;
    }
    return record->EepromSize;
}

u32 AddressBits(u32 words) {
    return words == 64 ? 6u : 8u;
}

// READ or WRITE with the word address, after idle and select.
void StartCommand(HWA_ADAPTER_HANDLE handle, u16 opcode, u32 index, u32 addressBits) {
    _HwaMirdoEepromIdle(handle);
    _HwaMirdoEepromSelect(handle);
    _HwaMirdoEepromShiftOut(handle, opcode, kOpcodeBits);
    _HwaMirdoEepromShiftOut(handle, (u16)index, addressBits);
}

} // namespace

// ---- bit-level primitives --------------------------------------------------------------------------------

void _HwaMirdoEepromIdle(HWA_ADAPTER_HANDLE handle) {
    WriteControl(handle, (u8)(ReadControl(handle) & 0xF2));
}

void _HwaMirdoEepromSelect(HWA_ADAPTER_HANDLE handle) {
    u8 value = (u8)(ReadControl(handle) & ~MIRDO_EE_CS);
    WriteControl(handle, value);
    HwaDelayMicroseconds(kSelectUs);
    WriteControl(handle, (u8)(value | MIRDO_EE_CS));
}

void _HwaMirdoEepromClock(HWA_ADAPTER_HANDLE handle) {
    u8 value = ReadControl(handle);
    WriteControl(handle, (u8)(value | MIRDO_EE_SK));
    HwaDelayMicroseconds(kBitUs);
    WriteControl(handle, (u8)(value & ~MIRDO_EE_SK));
    HwaDelayMicroseconds(kBitUs);
}

void _HwaMirdoEepromShiftOut(HWA_ADAPTER_HANDLE handle, u16 value, u32 bits) {
    u16 shifted = (u16)(value << (16 - bits));
    for (u32 i = 0; i < bits; ++i) {
        u8 control = ReadControl(handle);
        control = (shifted & 0x8000) != 0 ? (u8)(control | MIRDO_EE_DI) : (u8)(control & ~MIRDO_EE_DI);
        WriteControl(handle, control);
        HwaDelayMicroseconds(kBitUs);
        _HwaMirdoEepromClock(handle);
        shifted = (u16)(shifted << 1);
    }
}

void _HwaMirdoEepromStandby(HWA_ADAPTER_HANDLE handle) {
    WriteControl(handle, (u8)(ReadControl(handle) & 0xF9));
    _HwaMirdoEepromClock(handle);
}

BOOLEAN _HwaMirdoEepromWaitReady(HWA_ADAPTER_HANDLE handle) {
    _HwaMirdoEepromSelect(handle);
    for (u32 i = 0; i < kReadyPolls; ++i) {
        HwaDelayMicroseconds(kBitUs);
        if ((ReadControl(handle) & MIRDO_EE_DO) != 0) {
            return TRUE;
        }
        HwaDelayMicroseconds(kBitUs);
    }
    return FALSE;
}

void _HwaMirdoEepromRaiseClock(HWA_ADAPTER_HANDLE handle) {
    WriteControl(handle, MIRDO_EE_SK);
    HwaDelayMicroseconds(kBitUs);
}

void _HwaMirdoEepromLowerClock(HWA_ADAPTER_HANDLE handle) {
    WriteControl(handle, 0x00);
    HwaDelayMicroseconds(kBitUs);
}

u16 _HwaMirdoEepromShiftIn16(HWA_ADAPTER_HANDLE handle) {
    (void)ReadControl(handle);
    u16 value = 0;
    for (u32 i = 0; i < 16; ++i) {
        value = (u16)(value << 1);
        _HwaMirdoEepromRaiseClock(handle);
        if ((ReadControl(handle) & MIRDO_EE_DO) != 0) {
            value |= 1;
        }
        HwaDelayMicroseconds(kBitUs);
        _HwaMirdoEepromLowerClock(handle);
    }
    return value;
}

// ---- operations ------------------------------------------------------------------------------------------

HWA_STATUS _HwaMirdoGetEepromSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Without an adapter every line reads 0, which the measurement would take for a 2-word part.
    if (_HwaMirdoAdapterOf(handle) == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 words = 1;
    _HwaMirdoEepromIdle(handle);
    _HwaMirdoEepromSelect(handle);
    _HwaMirdoEepromShiftOut(handle, kRead, kOpcodeBits);
    u8 control = ReadControl(handle);
    // Address bits of 0 until the part answers its dummy 0: the number of bits clocked is its width.
    do {
        words *= 2;
        control = (u8)((control | MIRDO_EE_DO) & ~MIRDO_EE_DI);
        WriteControl(handle, control);
        HwaDelayMicroseconds(kBitUs);
        _HwaMirdoEepromClock(handle);
        control = ReadControl(handle);
        if (words > MIRDO_EEPROM_MAX_WORDS) {
            words = MIRDO_EEPROM_MAX_WORDS;
            break;
        }
    } while ((control & MIRDO_EE_DO) != 0);
    (void)_HwaMirdoEepromShiftIn16(handle);
    _HwaMirdoEepromStandby(handle);
    // Data out that never went low is also what a silent device shows.
    if (words == MIRDO_EEPROM_MAX_WORDS) {
        const HWA_STATUS answer = _HwaMirdoDeviceAnswers(handle);
        if (answer != HWA_SUCCESS) {
            return answer;
        }
    }
    *size = words;
    return HWA_SUCCESS;
}

namespace {

// One READ cycle: the word, or why there is none.
HWA_STATUS ReadWordOnce(HWA_ADAPTER_HANDLE handle, u32 index, u32 words, u16* value) {
    StartCommand(handle, kRead, index, AddressBits(words));
    u8 control = ReadControl(handle);
    // A part that took the READ drives its dummy 0 now; a line left high is no answer, and the bits that
    // follow would only be the pull-up.
    if ((control & MIRDO_EE_DO) != 0) {
        _HwaMirdoEepromStandby(handle);
        const HWA_STATUS answer = _HwaMirdoDeviceAnswers(handle);
        return answer != HWA_SUCCESS ? answer : HWA_EEPROM_READ_FAILED;
    }
    u16 result = 0;
    for (u32 i = 0; i < 16; ++i) {
        WriteControl(handle, (u8)(control | MIRDO_EE_SK));
        HwaDelayMicroseconds(kBitUs);
        control = ReadControl(handle);
        result = (u16)(result * 2 + ((control & MIRDO_EE_DO) != 0 ? 1 : 0));
        HwaDelayMicroseconds(kBitUs);
        WriteControl(handle, (u8)(control & ~MIRDO_EE_SK));
        HwaDelayMicroseconds(kBitUs);
    }
    _HwaMirdoEepromStandby(handle);
    // A word of all ones may be an erased word or a device that no longer answers.
    if (result == 0xFFFF) {
        const HWA_STATUS answer = _HwaMirdoDeviceAnswers(handle);
        if (answer != HWA_SUCCESS) {
            return answer;
        }
    }
    *value = result;
    return HWA_SUCCESS;
}

} // namespace

HWA_STATUS _HwaMirdoReadEeprom16(HWA_ADAPTER_HANDLE handle, u32 index, u16* value) {
    if (_HwaMirdoAdapterOf(handle) == NULL || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 words = EepromWords(handle);
    if (index >= words) {
        return HWA_EEPROM_INDEX_BAD;
    }
    // A READ the part did not answer changed nothing: it is asked again, a bounded number of times.
    HWA_STATUS status = HWA_EEPROM_READ_FAILED;
    for (u32 attempt = 0; attempt < kReadAttempts && status == HWA_EEPROM_READ_FAILED; ++attempt) {
        status = ReadWordOnce(handle, index, words, value);
    }
    return status;
}

HWA_STATUS _HwaMirdoWriteEeprom16(HWA_ADAPTER_HANDLE handle, u32 index, u16 value) {
    if (_HwaMirdoAdapterOf(handle) == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 words = EepromWords(handle);
    if (index >= words) {
        return HWA_EEPROM_INDEX_BAD;
    }
    const u32 bits = AddressBits(words);
    BOOLEAN ready = TRUE;
    _HwaMirdoEepromIdle(handle);
    _HwaMirdoEepromSelect(handle);
    _HwaMirdoEepromShiftOut(handle, (u16)(kEwen << (bits - 2)), bits + 3);
    _HwaMirdoEepromSelect(handle);
    ready = _HwaMirdoEepromWaitReady(handle) && ready;

    _HwaMirdoEepromShiftOut(handle, kWrite, kOpcodeBits);
    _HwaMirdoEepromShiftOut(handle, (u16)index, bits);
    _HwaMirdoEepromShiftOut(handle, value, 16);
    ready = _HwaMirdoEepromWaitReady(handle) && ready;

    _HwaMirdoEepromSelect(handle);
    _HwaMirdoEepromShiftOut(handle, bits == 6 ? kEwds6 : kEwds8, bits + 3);
    ready = _HwaMirdoEepromWaitReady(handle) && ready;
    _HwaMirdoEepromStandby(handle);
    // Ready is data out high, which a silent device always shows: the write went nowhere then.
    const HWA_STATUS answer = _HwaMirdoDeviceAnswers(handle);
    if (answer != HWA_SUCCESS) {
        return answer;
    }
    // A part that never showed ready may not hold the word: the caller must learn it.
    if (!ready) {
        return HWA_TIMEOUT_ERROR;
    }
    // Ready is also what a part shows that did not program at all: the word read back tells.
    u16 stored = 0;
    const HWA_STATUS status = _HwaMirdoReadEeprom16(handle, index, &stored);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return stored == value ? HWA_SUCCESS : HWA_EEPROM_WRITE_FAILURE;
}

HWA_STATUS _HwaMirdoCalculateEepromChecksum(HWA_ADAPTER_HANDLE handle, u16* checksum) {
    if (checksum == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 words = EepromWords(handle);
    if (words == 0) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u16 sum = 0;
    for (u32 i = 0; i + 1 < words; ++i) {
        u16 word = 0;
        const HWA_STATUS status = _HwaMirdoReadEeprom16(handle, i, &word);
        if (status != HWA_SUCCESS) {
            return status;
        }
        sum = (u16)(sum + word);
    }
    *checksum = (u16)(MIRDO_EEPROM_CHECKSUM_SUM - sum);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaMirdoUpdateEepromChecksum(HWA_ADAPTER_HANDLE handle) {
    u16 checksum = 0;
    HWA_STATUS status = _HwaMirdoCalculateEepromChecksum(handle, &checksum);
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = _HwaMirdoWriteEeprom16(handle, EepromWords(handle) - 1, checksum);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u16 word0 = 0;
    return _HwaMirdoReadEeprom16(handle, 0, &word0);
}

HWA_STATUS _HwaMirdoWriteEepromImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN includeMac,
                                     u16* oldImage) {
    if (_HwaMirdoAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (image == NULL) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    return _HwaGenericWriteEepromImageWords(handle, image, words, includeMac != 0 ? 0u : 3u, oldImage);
}

u32 _HwaMirdoGetManageabilityChecksumCount(HWA_ADAPTER_HANDLE handle, u16* image, u32 words) {
    (void)image;
    (void)words;
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL) {
        return 0;
    }
    if (adapter->DeviceId == MIRDO_CLASSIC_DEVICE_ID && adapter->RevisionId < MIRDO_REVISION_MDIX) {
        return 0;
    }
    // A part too small to hold the CRC word holds no manageability block to guard.
    if (EepromWords(handle) <= MIRDO_EEPROM_ASF_CRC_WORD) {
        return 0;
    }
    HWA_MIRDO_DEVICE_ID_ENTRY row{};
    return _HwaMirdoLookupDeviceId(adapter->DeviceId, &row) && row.Variant >= 5 ? 1u : 0u;
}

HWA_STATUS _HwaMirdoUpdateManageabilityChecksums(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                                 BOOLEAN update) {
    if (_HwaMirdoGetManageabilityChecksumCount(handle, image, words) != 1) {
        return HWA_SUCCESS;
    }
    return _HwaCheckAsf1Crc8(handle, image, words, MIRDO_EEPROM_ASF_CRC_WORD, MIRDO_EEPROM_ASF_FIRST_BYTE,
                             update);
}

HWA_STATUS _HwaMirdoGetNvmVersionString(HWA_ADAPTER_HANDLE handle, char* text) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaMirdoAdapterOf(handle);
    if (adapter == NULL || text == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_MIRDO_DEVICE_ID_ENTRY row{};
    if (!_HwaMirdoLookupDeviceId(adapter->DeviceId, &row)) {
        return HWA_NOT_IMPLEMENTED;
    }
    u16 word8 = 0;
    u16 word9 = 0;
    HWA_STATUS status = HwaReadEeprom16(handle, MIRDO_EEPROM_NVM_VERSION, &word8);
    if (status == HWA_SUCCESS) {
        status = HwaReadEeprom16(handle, MIRDO_EEPROM_NVM_VERSION + 1, &word9);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (row.Variant < 6 || (word8 == 0xFFFF && word9 == 0xFFFF)) {
        return HWA_NOT_IMPLEMENTED;
    }
    (void)HwaPrintStringFormattedSafe(text, 64, "%d.%d.%d", (word8 >> 12) & 0xF, (word8 >> 4) & 0xFF,
                                      word8 & 0xF);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaMirdoReadAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u8* macAddress) {
    if (macAddress == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // A read that fails gives no address: the caller's buffer stays as it was.
    u8 address[6] = {};
    for (u32 i = 0; i < 6; i += 2) {
        u16 word = 0;
        const HWA_STATUS status = _HwaMirdoReadEeprom16(handle, i / 2, &word);
        if (status != HWA_SUCCESS) {
            return status;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "%d) offset = %d, EepromWord = %04X\n", (int)i,
                            (int)(i / 2), word);
        address[i] = (u8)(word & 0xFF);
        address[i + 1] = (u8)(word >> 8);
    }
    std::memcpy(macAddress, address, sizeof(address));
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET,
                        "_HwaMirdoReadAdapterMacAddress: MacAddress = %02X-%02X-%02X-%02X-%02X-%02X\n",
                        macAddress[0], macAddress[1], macAddress[2], macAddress[3], macAddress[4],
                        macAddress[5]);
    return HWA_SUCCESS;
}

BOOLEAN _HwaMirdoIsEepromWord13Mode2(HWA_ADAPTER_HANDLE handle) {
    u16 word = 0;
    if (HwaReadEeprom16(handle, MIRDO_EEPROM_WORD13, &word) != HWA_SUCCESS) {
        return FALSE;
    }
    return (word >> 14) == 2 ? TRUE : FALSE;
}
