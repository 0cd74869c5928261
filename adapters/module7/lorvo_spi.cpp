// The SPI flash controller's read side: one transfer at a time, started from an idle controller and
// judged by its status register, retried a few times since the controller may report a transient error.
#include "lorvo_spi.h"

#include "device_api.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "lorvo_flash.h"
#include "shared/lorvo_cmd.h"
#include "shared/lorvo_regs.h"

namespace {

constexpr HWA_DEBUG_MASK kFlashMask = HWA_DEBUG_FLASH;
constexpr u32 kDefaultLimitUs = 500000;
constexpr u32 kDefaultStepUs = 10000;
constexpr u32 kIdleStepUs = 50;      // waiting for the controller before a transfer
constexpr u32 kTransferStepUs = 100; // waiting for a transfer to end
constexpr u32 kReadAttempts = 4;

bool TransferValid(u32 offset, u32 count) {
    if (count < LORVO_SPI_MIN_BYTES || count > LORVO_SPI_MAX_BYTES || count % 4u != 0) {
        return false;
    }
    const u64 first = offset;
    const u64 last = first + count - 1u;
    return first / LORVO_SPI_LINE_BYTES == last / LORVO_SPI_LINE_BYTES;
}

// One transfer once the controller is idle: HWA_SUCCESS, or HWA_FLASH_READ_FAILED with its message.
HWA_STATUS ReadAttempt(HWA_ADAPTER_HANDLE handle, u32 offset, u8 count) {
    const u32 command = LORVO_SPI_COMMAND_READ | static_cast<u32>(count / 4u)
                                                     << LORVO_SPI_COMMAND_DWORDS_SHIFT;
    if (HwaWriteMacRegister32(handle, LORVO_SPI_OPERATION, LORVO_SPI_OPERATION_READ) != HWA_SUCCESS ||
        HwaWriteMacRegister32(handle, LORVO_SPI_ADDRESS, offset) != HWA_SUCCESS ||
        HwaWriteMacRegister32(handle, LORVO_SPI_LENGTH, count) != HWA_SUCCESS ||
        HwaWriteMacRegister32(handle, LORVO_SPI_COMMAND, command) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Read flash dword failed (Offset: 0x%X).\n", offset);
        return HWA_FLASH_READ_FAILED;
    }
    if (_HwaLorvoSpiWaitWhileBusy(handle, kDefaultLimitUs, kTransferStepUs)) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Flash is busy. Read flash dword failed (Offset: 0x%X).\n",
                            offset);
        return HWA_FLASH_READ_FAILED;
    }
    u32 status = 0;
    if (HwaReadMacRegister32(handle, LORVO_SPI_STATUS, &status) != HWA_SUCCESS) {
        // A status that cannot be read cannot vouch for the data.
        status = LORVO_SPI_STATUS_ERROR;
    }
    if ((status & LORVO_SPI_STATUS_SIZE_MISMATCH) != 0) {
        HwaMaskedDebugPrint(kFlashMask,
                            "ERROR: Read flash dword failed, expected data size mismatch (Offset: 0x%X).\n",
                            offset);
        return HWA_FLASH_READ_FAILED;
    }
    if ((status & LORVO_SPI_STATUS_ERROR) != 0) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Read flash dword failed (Offset: 0x%X).\n", offset);
        return HWA_FLASH_READ_FAILED;
    }
    return HWA_SUCCESS;
}

// A byte, word or dword from the aligned dword that holds it, low byte first; a word or dword must be
// aligned to its size.
template <class T> HWA_STATUS ReadWithinDword(HWA_ADAPTER_HANDLE handle, u32 offset, T* value) {
    if (value == NULL || offset % sizeof(T) != 0) {
        return HWA_PARAMETER_INVALID;
    }
    u8 bytes[4] = {};
    const HWA_STATUS status = _HwaLorvoSpiReadFlash(handle, offset & ~3u, bytes, 4);
    if (status != HWA_SUCCESS) {
        return status;
    }
    T read = 0;
    for (u32 i = 0; i < sizeof(T); i++) {
        read = static_cast<T>(read | static_cast<T>(bytes[(offset & 3u) + i]) << (8 * i));
    }
    *value = read;
    return HWA_SUCCESS;
}

} // namespace

BOOLEAN _HwaLorvoSpiWaitWhileBusy(HWA_ADAPTER_HANDLE handle, u32 limitUs, u32 stepUs) {
    if (limitUs == 0) {
        limitUs = kDefaultLimitUs;
    }
    if (stepUs == 0) {
        stepUs = kDefaultStepUs;
    }
    u32 elapsed = 0;
    for (;;) {
        u32 command = 0;
        // A register that cannot be read does not show the controller idle.
        if (HwaReadMacRegister32(handle, LORVO_SPI_COMMAND, &command) == HWA_SUCCESS &&
            (command & LORVO_SPI_COMMAND_BUSY) == 0) {
            return FALSE;
        }
        HwaDelayMicroseconds(stepUs);
        elapsed += stepUs;
        if (elapsed >= limitUs) {
            return TRUE;
        }
    }
}

HWA_STATUS _HwaLorvoSpiReadFlash(HWA_ADAPTER_HANDLE handle, u32 offset, u8* buffer, u8 count) {
    if (buffer == NULL || !TransferValid(offset, count)) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_FLASH_READ_FAILED;
    for (u32 attempt = 1; attempt <= kReadAttempts; attempt++) {
        if (_HwaLorvoSpiWaitWhileBusy(handle, kDefaultLimitUs, kIdleStepUs)) {
            HwaMaskedDebugPrint(kFlashMask, "ERROR: Flash is busy. Read did not succeed.\n");
            return HWA_RESOURCE_UNAVAILABLE;
        }
        status = ReadAttempt(handle, offset, count);
        if (attempt == kReadAttempts) {
            HwaMaskedDebugPrint(kFlashMask, "Maximum read trials achieved\n");
        }
        if (status == HWA_SUCCESS) {
            break;
        }
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    for (u32 i = 0; i < count / 4u; i++) {
        u32 dword = 0;
        status = HwaReadMacRegister32(handle, LORVO_SPI_READ_DATA, &dword);
        if (status != HWA_SUCCESS) {
            return status;
        }
        lorvo_buf_put32(buffer + 4 * i, dword);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoSpiReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    return ReadWithinDword(handle, offset, value);
}

HWA_STATUS _HwaLorvoSpiReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    return ReadWithinDword(handle, offset, value);
}

HWA_STATUS _HwaLorvoSpiReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    return ReadWithinDword(handle, offset, value);
}

HWA_STATUS _HwaLorvoSpiGetShadowRamValidBankOffset(HWA_ADAPTER_HANDLE handle, u32* offset) {
    return _HwaLorvoValidBankOffsetThrough(handle, _HwaLorvoSpiReadFlash16, offset);
}
