// The generic OTP operations: size, whole reads and writes word by word with their lock bits, and the
// search for free OTP space. They stand on the adapter's OTP entry points (device_api_nvm.h), which
// keep the write-once and lock rules.
#include "device_api_nvm.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"

namespace {


// The only OTP word size these operations handle.
constexpr u32 kOtpWordBytes = 4;
// The end of the OTP that the free-space search never counts.
constexpr u32 kOtpReservedTail = 16;

const char kFile[] = "devicegen_otp.cpp";

const char* Text(HWA_STATUS status) {
    const char* text = HwaGetStatusText(status);
    return text != NULL ? text : "";
}

HWA_STATUS Report(HWA_STATUS status) {
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "%08x - %s\n", status, Text(status));
    }
    return status;
}

// The OTP geometry of an open adapter: word size and lock-block size in bytes (0: the OTP has no lock
// blocks).
struct Geometry {
    u32 wordBytes;
    u32 blockBytes;
};

Geometry GeometryOf(HWA_ADAPTER_HANDLE handle) {
    const HWA_OTP_INFO& info = _HwaHandleToAdapterStructure(handle)->OtpInfo;
    return Geometry{info.WordSize, (u32)info.WordSize * info.WordsPerLockBlock};
}

} // namespace

HWA_STATUS _HwaGetOtpSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Enter _HwaGetOtpSize funtion\n");
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    BOOLEAN available = FALSE;
    const HWA_STATUS status = HwaIsOtpAvailable(handle, &available);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (!available) {
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    }
    const HWA_OTP_INFO& info = _HwaHandleToAdapterStructure(handle)->OtpInfo;
    *size = (u32)info.WordCount * info.WordSize;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaReadOtp(HWA_ADAPTER_HANDLE handle, u8* data, u32* dataLength, u8* lockBits, u32* lockBitLength) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Enter _HwaReadOtp funtion\n");
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return Report(HWA_ADAPTER_HANDLE_INVALID);
    }
    if (data == NULL || dataLength == NULL || (lockBits == NULL) != (lockBitLength == NULL)) {
        return Report(HWA_PARAMETER_INVALID);
    }
    u32 size = 0;
    HWA_STATUS status = HwaGetOtpSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return Report(status);
    }
    const Geometry g = GeometryOf(handle);
    // Data goes no further than the room the caller gave, lock bits no further than theirs.
    const u32 dataRoom = *dataLength < size ? *dataLength : size;
    const u32 lockRoom = lockBitLength != NULL ? *lockBitLength : 0;
    u32 bytesDone = 0;
    u32 locksDone = 0;
    u32 word = 0;
    if (size != 0 && g.wordBytes != kOtpWordBytes) {
        status = HWA_FEATURE_NOT_ENABLED_IN_HW;
        size = 0;
    }
    for (u32 i = 0; i < size; i++) {
        if (i % kOtpWordBytes == 0) {
            status = HwaReadOtp32(handle, i, &word);
            if (status != HWA_SUCCESS) {
                break;
            }
        }
        if (lockBits != NULL && g.blockBytes != 0 && i % g.blockBytes == 0 && locksDone < lockRoom) {
            status = HwaGetOtpLockBit(handle, i, &lockBits[locksDone]);
            if (status != HWA_SUCCESS) {
                break;
            }
            locksDone++;
        }
        if (i < dataRoom) {
            data[i] = (u8)(word >> (8 * (i % kOtpWordBytes)));
            bytesDone = i + 1;
        }
    }
    *dataLength = bytesDone;
    if (lockBitLength != NULL) {
        *lockBitLength = locksDone;
    }
    return Report(status);
}

HWA_STATUS _HwaWriteOtp(HWA_ADAPTER_HANDLE handle, u8* data, u32* dataLength, u8* lockBits, u32* lockBitLength) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Enter _HwaWriteOtp funtion\n");
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return Report(HWA_ADAPTER_HANDLE_INVALID);
    }
    if (data == NULL || dataLength == NULL || (lockBits == NULL) != (lockBitLength == NULL)) {
        return Report(HWA_PARAMETER_INVALID);
    }
    u32 size = 0;
    HWA_STATUS status = HwaGetOtpSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return Report(status);
    }
    const Geometry g = GeometryOf(handle);
    // Only the caller's data is written, whole OTP words of it; the lock bits cover every lock block.
    const u32 dataRoom = *dataLength < size ? *dataLength : size;
    const u32 lockRoom = lockBitLength != NULL ? *lockBitLength : 0;
    u32 bytesDone = 0;
    u32 locksDone = 0;
    u32 word = 0;
    if (size != 0 && g.wordBytes != kOtpWordBytes) {
        status = HWA_FEATURE_NOT_ENABLED_IN_HW;
        size = 0;
    }
    for (u32 i = 0; i < size; i++) {
        if (i < dataRoom) {
            word |= (u32)data[i] << (8 * (i % kOtpWordBytes));
        }
        if (i % kOtpWordBytes == kOtpWordBytes - 1) {
            const u32 wordStart = i & ~(kOtpWordBytes - 1);
            if (i < dataRoom) {
                status = HwaWriteOtp32(handle, wordStart, word);
                if (status != HWA_SUCCESS) {
                    break;
                }
                bytesDone = i + 1;
            }
            word = 0;
        }
        if (lockBits != NULL && g.blockBytes != 0 && i % g.blockBytes == g.blockBytes - 1 && locksDone < lockRoom) {
            status = HwaSetOtpLockBit(handle, i, lockBits[locksDone]);
            if (status != HWA_SUCCESS) {
                break;
            }
            locksDone++;
        }
    }
    *dataLength = bytesDone;
    if (lockBitLength != NULL) {
        *lockBitLength = locksDone;
    }
    return Report(status);
}

HWA_STATUS _HwaGetAvailableOtpSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "_Enter HwaGetAvailableOtpSize funtion\n");
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return Report(HWA_ADAPTER_HANDLE_INVALID);
    }
    if (size == NULL) {
        return Report(HWA_PARAMETER_INVALID);
    }
    u32 otpSize = 0;
    if (HwaGetOtpSize(handle, &otpSize) != HWA_SUCCESS || otpSize == 0) {
        return Report(HWA_FEATURE_NOT_ENABLED_IN_HW);
    }
    const Geometry g = GeometryOf(handle);
    if (g.wordBytes != kOtpWordBytes) {
        return Report(HWA_FEATURE_NOT_ENABLED_IN_HW);
    }
    // The lock-block size is an 8-bit quantity of the OTP description; 0 means no lock blocks.
    const u32 block = (u8)g.blockBytes;
    const u32 blocks = block != 0 ? otpSize / block : 0;
    u8* data = static_cast<u8*>(HwaAllocateMemory(otpSize, __FILE__, __LINE__));
    u8* locks = static_cast<u8*>(HwaAllocateMemory(blocks != 0 ? blocks : 1, __FILE__, __LINE__));
    if (data == NULL || locks == NULL) {
        HwaFreeMemory(data, __FILE__, __LINE__);
        HwaFreeMemory(locks, __FILE__, __LINE__);
        return Report(HWA_RESOURCE_ALLOCATION_FAILED);
    }
    u32 dataLength = otpSize;
    u32 lockLength = blocks;
    HWA_STATUS status = blocks != 0 ? HwaReadOtp(handle, data, &dataLength, locks, &lockLength)
                                    : HwaReadOtp(handle, data, &dataLength, NULL, NULL);
    if (status == HWA_SUCCESS) {
        const u32 limit = otpSize > kOtpReservedTail ? otpSize - kOtpReservedTail : 0;
        auto locked = [&](u32 position) { return block != 0 && position / block < blocks && locks[position / block] == 1; };
        auto wordIsZero = [&](u32 position) {
            for (u32 b = 0; b < kOtpWordBytes; b++) {
                if (data[position + b] != 0) {
                    return false;
                }
            }
            return true;
        };
        // The first all-zero word of an unlocked block starts the free area ...
        u32 position = 0;
        bool found = false;
        while (position + kOtpWordBytes <= limit) {
            if (locked(position)) {
                position = (position / block + 1) * block;
            } else if (!wordIsZero(position)) {
                position += kOtpWordBytes;
            } else {
                found = true;
                break;
            }
        }
        // ... and it runs over further all-zero words up to a locked block or a written word.
        u32 end = position;
        if (found) {
            end = position + kOtpWordBytes;
            while (end + kOtpWordBytes <= limit && !locked(end) && wordIsZero(end)) {
                end += kOtpWordBytes;
            }
        }
        *size = found ? end - position : 0;
    }
    HwaFreeMemory(data, __FILE__, __LINE__);
    HwaFreeMemory(locks, __FILE__, __LINE__);
    return Report(status);
}
