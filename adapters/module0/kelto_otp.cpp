// The g129 class's OTP operations and the shadow-RAM image write of parts without flash or EEPROM.
#include "kelto_otp.h"

#include "device_api.h"
#include "device_api_nvm.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_i.h"
#include "shared/vesk_regs.h"

namespace {

// The OTP's geometry: 64 dwords, one lock bit per two of them, 10 us to program one bit.
constexpr u8 kOtpAccessUnitBytes = 4;
constexpr u16 kOtpAccessUnits = 64;
constexpr u8 kOtpUnitsPerLockBit = 2;
constexpr u32 kOtpOneBitWriteUs = 10;
constexpr u32 kOtpWriteRounds = 10;
constexpr u32 kOtpStatusStepUs = 5;
// Status bits 0 and 2: the operation is complete when bit 0 is set and bit 2 is clear.
constexpr u32 kOtpStatusMask = VESK_OTP_CTRL_DONE | VESK_OTP_CTRL_BUSY;
constexpr u32 kOtpStatusComplete = VESK_OTP_CTRL_DONE;

constexpr u32 kShadowRamWords = 2048;
// An image of up to 4097 bytes: the 2048 words and one stray byte the word loop leaves alone.
constexpr u32 kShadowRamImageMaxBytes = 4097;
constexpr u32 kShadowRamWordPolls = 100;
constexpr u32 kShadowRamWordPollUs = 5;

const char* StatusText(HWA_STATUS status) {
    const char* text = HwaGetStatusText(status);
    return text != NULL ? text : "";
}

// The programming sequence WriteOtp32 and SetOtpLockBit share: unlock, then up to ten rounds of
// read-back, wait, programming write and wait, until the read-back shows the value; lock again.
// `readBack` reads the cell as the device layer sees it; `register_` is the cell's register.
template <class ReadBack>
HWA_STATUS ProgramOtpCell(HWA_ADAPTER_HANDLE handle, u32 register_, u32 value, u32 firstTimeoutUs,
                          u32 laterTimeoutUs, ReadBack readBack, u32* lastRead) {
    (void)HwaWriteMacRegister32(handle, VESK_OTP_CTRL, VESK_OTP_CTRL_UNLOCK);
    HWA_STATUS status = HWA_OTP_ACCESS_FAILED;
    u32 timeoutUs = firstTimeoutUs;
    for (u32 round = 0; round < kOtpWriteRounds; round++) {
        status = readBack(lastRead);
        if (status != HWA_SUCCESS) {
            break;
        }
        if (*lastRead == value) {
            status = HWA_SUCCESS;
            break;
        }
        if ((*lastRead & ~value) != 0) {
            // Programming only sets bits: a cell holding a bit the value lacks can never read back as
            // the value, and every further round would only burn more bits.
            status = HWA_OTP_CANNOT_BE_UPDATED;
            break;
        }
        status =
            _HwaKeltoOtpWaitStatus(handle, kOtpStatusMask, kOtpStatusComplete, timeoutUs, kOtpStatusStepUs);
        if (status != HWA_SUCCESS) {
            break;
        }
        (void)HwaWriteMacRegister32(handle, register_, value);
        timeoutUs = laterTimeoutUs;
        status =
            _HwaKeltoOtpWaitStatus(handle, kOtpStatusMask, kOtpStatusComplete, timeoutUs, kOtpStatusStepUs);
        if (status != HWA_SUCCESS) {
            break;
        }
        // Programmed but not yet seen: the next round reads it back.
        status = HWA_OTP_ACCESS_FAILED;
    }
    (void)HwaWriteMacRegister32(handle, VESK_OTP_CTRL, 0);
    return status;
}

// The OTP's size in bytes as the detection described it; offsets at or beyond it name no cell (and
// would reach the registers after the array).
bool OtpOffsetValid(HWA_ADAPTER_HANDLE handle, u32 byteOffset) {
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    return adapter != NULL &&
           byteOffset < static_cast<u32>(adapter->OtpInfo.WordSize) * adapter->OtpInfo.WordCount;
}

} // namespace

HWA_STATUS _HwaKeltoOtpWaitStatus(HWA_ADAPTER_HANDLE handle, u32 mask, u32 expected, u32 timeoutUs,
                                  u32 stepUs) {
    u32 waitedUs = 0;
    for (;;) {
        u32 value = 0;
        (void)HwaReadMacRegister32(handle, VESK_OTP_CTRL, &value);
        if ((value & mask) == expected) {
            return HWA_SUCCESS;
        }
        if (waitedUs >= timeoutUs) {
            return HWA_OTP_ACCESS_FAILED;
        }
        HwaDelayMicroseconds(stepUs);
        // A step of 0 still counts, so that the wait ends.
        waitedUs += stepUs != 0 ? stepUs : 1;
    }
}

HWA_STATUS _HwaG129InitializeOtp(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_OTP_INFO& info = adapter->OtpInfo;
    info.WordSize = kOtpAccessUnitBytes;
    info.WordCount = kOtpAccessUnits;
    info.WordsPerLockBlock = kOtpUnitsPerLockBit;
    info.Word = kOtpOneBitWriteUs;
    HwaMaskedDebugPrint(
        HWA_DEBUG_EEPROM,
        "_HwaG129InitializeOtp:\n\tAccessUnitSizeInBytes\t\t= %08X\n\tAccessUnitsPerLockBit\t\t=%08X\n"
        "\tSizeInAccessUnits\t\t= %08X\n\tOneBitWriteTimeoutUs\t\t=%08X\n\n",
        (unsigned)info.WordSize, (unsigned)info.WordsPerLockBlock, (unsigned)info.WordCount,
        (unsigned)info.Word);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaG129IsOtpAvailable(HWA_ADAPTER_HANDLE handle, BOOLEAN* available) {
    (void)handle;
    if (available == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *available = TRUE;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaG129ReadOtp32(HWA_ADAPTER_HANDLE handle, u32 byteOffset, u32* value) {
    if (value == NULL || !OtpOffsetValid(handle, byteOffset)) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = HwaReadMacRegister32(handle, VESK_INVM_DATA + 4 * (byteOffset / 4), value);
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM,
                        "_HwaG129ReadOtp32:\n\tByteOffset\t\t= %08X\n\t*Buffer\t\t=%08X\n\n",
                        (unsigned)byteOffset, (unsigned)*value);
    return status;
}

HWA_STATUS _HwaG129WriteOtp32(HWA_ADAPTER_HANDLE handle, u32 byteOffset, u32 value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!OtpOffsetValid(handle, byteOffset)) {
        return HWA_PARAMETER_INVALID;
    }
    // Up to 32 bits to program, with a fifth to spare.
    const u32 timeoutUs = adapter->OtpInfo.Word * 32 * 12 / 10;
    u32 lastRead = 0;
    const HWA_STATUS status = ProgramOtpCell(
        handle, VESK_INVM_DATA + 4 * (byteOffset / 4), value, timeoutUs, timeoutUs,
        [&](u32* read) { return HwaReadOtp32(handle, byteOffset, read); }, &lastRead);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(
            HWA_DEBUG_EEPROM,
            "_HwaG129WriteOtp32:\t%s\n\tByteOffset\t\t= %08X\n\tBuffer\t\t=%08X\n\t\tReg32Value\t\t=%08X\n\n",
            StatusText(status), (unsigned)byteOffset, (unsigned)value, (unsigned)lastRead);
    }
    return status;
}

namespace {

u32 LockBitIndex(const HWA_ADAPTER_STRUCTURE* adapter, u32 byteOffset) {
    const u32 bytesPerLockBit = (u32)adapter->OtpInfo.WordSize * adapter->OtpInfo.WordsPerLockBlock;
    return bytesPerLockBit != 0 ? byteOffset / bytesPerLockBit : 0;
}

} // namespace

HWA_STATUS _HwaG129GetOtpLockBit(HWA_ADAPTER_HANDLE handle, u32 byteOffset, u8* bit) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (bit == NULL || !OtpOffsetValid(handle, byteOffset)) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 index = LockBitIndex(adapter, byteOffset);
    u32 value = 0;
    (void)HwaReadMacRegister32(handle, VESK_OTP_LOCK + 4 * index, &value);
    *bit = (u8)(value & VESK_OTP_LOCK_BIT);
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM,
                        "_HwaG129GetOtpLockBit:\n\tLockBitIndex\t\t= %08X\n\t*LockBit\t\t=%08X\n",
                        (unsigned)index, (unsigned)*bit);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaG129SetOtpLockBit(HWA_ADAPTER_HANDLE handle, u32 byteOffset, u8 bit) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!OtpOffsetValid(handle, byteOffset)) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 index = LockBitIndex(adapter, byteOffset);
    // One bit to program: the dword's budget at first, one bit's (with a fifth to spare) after a write.
    const u32 oneBitUs = adapter->OtpInfo.Word * 12 / 10;
    u32 lastRead = 0;
    const HWA_STATUS status = ProgramOtpCell(
        handle, VESK_OTP_LOCK + 4 * index, bit, oneBitUs * 32, oneBitUs,
        [&](u32* read) {
            u8 locked = 0;
            const HWA_STATUS s = HwaGetOtpLockBit(handle, byteOffset, &locked);
            *read = locked;
            return s;
        },
        &lastRead);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM,
                            "_HwaG129SetOtpLockBit:\t%s\n\tLockBitIndex\t\t= "
                            "%08X\n\tLockBit\t\t=%08X\n\t\tReg32Value\t\t=%08X\n\n",
                            StatusText(status), (unsigned)index, (unsigned)bit, (unsigned)lastRead);
    }
    return status;
}

HWA_STATUS _HwaG129GetOtpProtectionStatus(HWA_ADAPTER_HANDLE handle, u32* enabled) {
    if (enabled == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 value = 0;
    (void)HwaReadMacRegister32(handle, VESK_OTP_PROTECTION, &value);
    *enabled = value & VESK_OTP_PROTECTION_ENABLED;
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "_HwaG129GetOtpProtectionStatus:\n\tProtectingEnabled\t\t= %08X\n",
                        (unsigned)*enabled);
    return HWA_SUCCESS;
}

namespace {

HWA_STATUS WriteShadowRamWord(HWA_ADAPTER_HANDLE handle, u32 word, u16 value) {
    (void)HwaWriteMacRegister32(handle, VESK_SRWR,
                                word << VESK_SRWR_ADDR_SHIFT | (u32)value << VESK_SRWR_DATA_SHIFT |
                                    VESK_SRWR_START);
    for (u32 poll = 0; poll < kShadowRamWordPolls; poll++) {
        u32 reg = 0;
        (void)HwaReadMacRegister32(handle, VESK_SRWR, &reg);
        if ((reg & VESK_SRWR_DONE) != 0) {
            return HWA_SUCCESS;
        }
        HwaDelayMicroseconds(kShadowRamWordPollUs);
    }
    // A word that never completes is a time-out (not a bad handle).
    return HWA_TIMEOUT_ERROR;
}

} // namespace

HWA_STATUS _HwaG129WriteShadowRamImage(HWA_ADAPTER_HANDLE handle, u8* image, u32* length) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (image == NULL || length == NULL || *length > kShadowRamImageMaxBytes) {
        return HWA_PARAMETER_INVALID;
    }
    for (u32 word = 0; word < kShadowRamWords; word++) {
        const HWA_STATUS status = WriteShadowRamWord(handle, word, 0);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    for (u32 word = 0; word < *length / 2; word++) {
        const u16 value = (u16)(image[2 * word] | image[2 * word + 1] << 8);
        const HWA_STATUS status = WriteShadowRamWord(handle, word, value);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    return HWA_SUCCESS;
}
