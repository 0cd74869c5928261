// Bulk reads of a bit-banged serial flash: one read command for the whole range, so the address is
// sent once and every further byte costs only its eight clocks.
#include "hwaflash.h"
#include "hwastatus.h"

namespace {


constexpr u8 kReadOpcode = 0x03;
// Progress is reported after every this many bytes.
constexpr u32 kProgressStep = 50;

const char kFile[] = "hwaflash_serial.cpp";

// One byte, most significant bit first. The first bit after the command is already on the data line.
u8 ClockInByte(HWA_ADAPTER_HANDLE handle, bool firstAfterCommand) {
    u8 value = 0;
    for (u32 bit = 0; bit < 8; bit++) {
        const u32 in = (bit == 0 && firstAfterCommand) ? _HwaSerialFlashReadDataBit(handle)
                                                       : _HwaSerialFlashClockInBit(handle);
        value = (u8)((value << 1) | (in != 0 ? 1 : 0));
    }
    return value;
}

} // namespace

HWA_STATUS _HwaSerialFlashReadImage(HWA_ADAPTER_HANDLE handle, u32 length, u8* buffer, u32 offset,
                                    HWA_PROGRESS_CALLBACK progress, u8 startPercent) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_FLASH_INFO& info = _HwaHandleToAdapterStructure(handle)->FlashInfo;
    if (info.PreAccessHook != NULL) {
        info.PreAccessHook(handle);
    }
    _HwaSerialFlashSetChipSelect(handle, 0);
    _HwaSerialFlashSendOpcode(handle, kReadOpcode);
    for (int shift = 16; shift >= 0; shift -= 8) {
        (void)_HwaSerialFlashSendByte(handle, (u8)(offset >> shift));
    }
    // The part streams from the address on; at least one byte is clocked in.
    const u32 count = length != 0 ? length : 1;
    for (u32 i = 0; i < count; i++) {
        const u8 value = ClockInByte(handle, i == 0);
        if (i < length) {
            buffer[i] = value;
        }
        const u32 done = i + 1;
        if (progress != NULL && length != 0 && done % kProgressStep == 0) {
            const u64 percent = startPercent + (u64)done * (100u - (startPercent > 100 ? 100 : startPercent)) / length;
            progress((u8)percent);
        }
    }
    _HwaSerialFlashSetChipSelect(handle, 1);
    if (info.PostAccessHook != NULL) {
        info.PostAccessHook(handle);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSerialFlashReadData(HWA_ADAPTER_HANDLE handle, u32 length, u8* buffer) {
    return _HwaSerialFlashReadImage(handle, length, buffer, 0, NULL, 0);
}
