// Bulk reads of a bit-banged serial flash: one read command for the whole range, so the address is
// sent once and every further byte costs only its eight clocks.
#include "device_api.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"

namespace {

constexpr u8 kReadOpcode = 0x03;
// What an erased byte reads.
constexpr u8 kErasedByte = 0xFF;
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
        const HWA_STATUS hook = info.PreAccessHook(handle);
        if (hook != HWA_SUCCESS) {
            return hook;
        }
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
        (void)info.PostAccessHook(handle);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSerialFlashReadData(HWA_ADAPTER_HANDLE handle, u32 length, u8* buffer) {
    return _HwaSerialFlashReadImage(handle, length, buffer, 0, NULL, 0);
}

// ---- commands ----------------------------------------------------------------------------------------------
// The standard serial-flash commands over the bit primitives, and the erase loops with their polls.

namespace {

constexpr u8 kWriteStatusOpcode = 0x01;
constexpr u8 kPageProgramOpcode = 0x02;
constexpr u8 kWriteDisableOpcode = 0x04;
constexpr u8 kReadStatusOpcode = 0x05;
constexpr u8 kWriteEnableOpcode = 0x06;
constexpr u8 kEnableWriteStatusOpcode = 0x50;
// Status bytes written by the status-register write: every block-protection bit clear, or set.
constexpr u8 kStatusUnprotected = 0x02;
constexpr u8 kStatusProtected = 0xBE;
// Busy polls: 100 ms apart, 100 per sector and 600 for the whole chip.
constexpr u32 kErasePollMs = 100;
constexpr u32 kSectorPolls = 100;
constexpr u32 kChipPolls = 600;
constexpr u32 kWriteStrategySst = 1;

HWA_FLASH_INFO* InfoOf(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return NULL;
    }
    return &_HwaHandleToAdapterStructure(handle)->FlashInfo;
}

HWA_STATUS Hook(HWA_FLASH_ACCESS_HOOK hook, HWA_ADAPTER_HANDLE handle) {
    return hook != NULL ? hook(handle) : HWA_SUCCESS;
}

void Select(HWA_ADAPTER_HANDLE handle) {
    _HwaSerialFlashSetChipSelect(handle, 0);
}

void Deselect(HWA_ADAPTER_HANDLE handle) {
    _HwaSerialFlashSetChipSelect(handle, 1);
}

void SendAddress(HWA_ADAPTER_HANDLE handle, u32 address) {
    for (int shift = 16; shift >= 0; shift -= 8) {
        (void)_HwaSerialFlashSendByte(handle, (u8)(address >> shift));
    }
}

// Whether the `length` bytes from `address` read erased, read as one stream.
bool ReadsErased(HWA_ADAPTER_HANDLE handle, u32 address, u32 length) {
    Select(handle);
    _HwaSerialFlashSendOpcode(handle, kReadOpcode);
    SendAddress(handle, address);
    bool erased = true;
    for (u32 i = 0; i < length && erased; i++) {
        erased = ClockInByte(handle, i == 0) == kErasedByte;
    }
    Deselect(handle);
    return erased;
}

// One sector command at 'address' and its busy poll; 0 when the part became ready and the unit the
// command erases (`unit` bytes from the address) is erased.
HWA_STATUS EraseOneSector(HWA_ADAPTER_HANDLE handle, u8 opcode, u32 address, u32 sectorSize, u32 unit) {
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Erasing Sector cmd(%x) range %d-%d\n", (unsigned)opcode, (int)address,
                        (int)(address + sectorSize));
    _HwaSerialFlashWriteEnable(handle);
    Select(handle);
    _HwaSerialFlashSendOpcode(handle, opcode);
    SendAddress(handle, address);
    Deselect(handle);
    // A part that did not take the command (its block protection, a write enable it did not latch) has
    // no error to show: it is just not busy. An erase that is not under way at once must therefore be
    // seen done on the bytes; one that is has the part's own word for it.
    const bool started = (_HwaSerialFlashReadStatusRegister(handle) & HWA_SERIAL_FLASH_STATUS_BUSY) != 0;
    HWA_STATUS status = HWA_TIMEOUT_ERROR;
    for (u32 poll = 0; poll < kSectorPolls; poll++) {
        HwaDelayMilliseconds(kErasePollMs);
        if ((_HwaSerialFlashReadStatusRegister(handle) & HWA_SERIAL_FLASH_STATUS_BUSY) == 0) {
            status = HWA_SUCCESS;
            break;
        }
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Status Register = %08X\n",
                        (unsigned)_HwaSerialFlashReadStatusRegister(handle));
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Timeout error on erase\n");
    } else if (!started && !ReadsErased(handle, address, unit)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "The part did not take the erase at 0x%X\n", (unsigned)address);
        status = HWA_FLASH_ERASE_FAILED;
    }
    return status;
}

u32 EraseStep(u32 sectorSize) {
    return _HwaSerialFlashEraseUnit(sectorSize);
}

} // namespace

// A sector command erases the whole power-of-two unit that holds its address, so a row whose unit is not
// a power of two (0x1000A for some SST parts) would leave the start of a unit unerased wherever steps of
// that size drift past a unit boundary: the loops step by the largest power of two the unit holds.
u32 _HwaSerialFlashEraseUnit(u32 sectorSize) {
    u32 step = 1;
    while (step <= sectorSize / 2) {
        step <<= 1;
    }
    return step;
}

BOOLEAN _HwaSerialFlashRegionErase(const HWA_FLASH_PART* part, BOOLEAN* small, u32* unit) {
    if (part->SmallSector != 0 && part->SmallEraseOpcode != 0) {
        *small = TRUE;
        *unit = _HwaSerialFlashEraseUnit(part->SmallSector);
        return TRUE;
    }
    if (part->LargeSector != 0 && part->LargeEraseOpcode != 0) {
        *small = FALSE;
        *unit = _HwaSerialFlashEraseUnit(part->LargeSector);
        return TRUE;
    }
    return FALSE;
}

u8 _HwaSerialFlashReadStatusRegister(HWA_ADAPTER_HANDLE handle) {
    Select(handle);
    _HwaSerialFlashSendOpcode(handle, kReadStatusOpcode);
    const u8 status = ClockInByte(handle, true);
    Deselect(handle);
    return status;
}

void _HwaSerialFlashWriteEnable(HWA_ADAPTER_HANDLE handle) {
    for (u32 i = 0; i < 2; i++) {
        Select(handle);
        _HwaSerialFlashSendOpcode(handle, kWriteEnableOpcode);
        Deselect(handle);
    }
}

void _HwaSerialFlashWriteDisable(HWA_ADAPTER_HANDLE handle) {
    Select(handle);
    _HwaSerialFlashSendOpcode(handle, kWriteDisableOpcode);
    Deselect(handle);
}

HWA_STATUS _HwaSerialFlashRead8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    const HWA_FLASH_INFO* info = InfoOf(handle);
    if (info == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *value = 0;
    if (const HWA_STATUS hook = Hook(info->PreAccessHook, handle); hook != HWA_SUCCESS) {
        return hook;
    }
    Select(handle);
    _HwaSerialFlashSendOpcode(handle, kReadOpcode);
    SendAddress(handle, offset);
    const u8 byte = ClockInByte(handle, true);
    Deselect(handle);
    (void)Hook(info->PostAccessHook, handle);
    // A device that stopped decoding clocks in ones on every line: that is no erased byte.
    if (byte == kErasedByte) {
        const HWA_STATUS answer = _HwaDeviceAnswers(handle);
        if (answer != HWA_SUCCESS) {
            return answer;
        }
    }
    *value = byte;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSerialFlashRead16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u8 low = 0;
    u8 high = 0;
    HWA_STATUS status = _HwaSerialFlashRead8(handle, offset, &low);
    if (status == HWA_SUCCESS) {
        status = _HwaSerialFlashRead8(handle, offset + 1, &high);
    }
    if (status == HWA_SUCCESS) {
        *value = (u16)((high << 8) | low);
    }
    return status;
}

HWA_STATUS _HwaSerialFlashRead32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 low = 0;
    u16 high = 0;
    HWA_STATUS status = _HwaSerialFlashRead16(handle, offset, &low);
    if (status == HWA_SUCCESS) {
        status = _HwaSerialFlashRead16(handle, offset + 2, &high);
    }
    if (status == HWA_SUCCESS) {
        *value = ((u32)high << 16) | low;
    }
    return status;
}

HWA_STATUS _HwaSerialFlashWrite8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    Select(handle);
    _HwaSerialFlashSendOpcode(handle, kPageProgramOpcode);
    SendAddress(handle, offset);
    (void)_HwaSerialFlashSendByte(handle, value);
    Deselect(handle);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSerialFlashWrite16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    (void)_HwaSerialFlashWrite8(handle, offset, (u8)value);
    return _HwaSerialFlashWrite8(handle, offset + 1, (u8)(value >> 8));
}

HWA_STATUS _HwaSerialFlashWrite32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    HWA_STATUS status = HWA_SUCCESS;
    for (u32 i = 0; i < 4; i++) {
        status = _HwaSerialFlashWrite8(handle, offset + i, (u8)(value >> (8 * i)));
    }
    return status;
}

HWA_STATUS _HwaSerialFlashWriteStatusRegister(HWA_ADAPTER_HANDLE handle, BOOLEAN unprotect) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT,
                        "Entering _HwaSerialFlashWriteStatusRegister - writing status register\n");
    const HWA_FLASH_INFO* info = InfoOf(handle);
    if (info == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (const HWA_STATUS hook = Hook(info->PreAccessHook, handle); hook != HWA_SUCCESS) {
        return hook;
    }
    Select(handle);
    _HwaSerialFlashSendOpcode(handle, info->BoundPart.Strategy == kWriteStrategySst ? kEnableWriteStatusOpcode
                                                                                    : kWriteEnableOpcode);
    Deselect(handle);
    Select(handle);
    _HwaSerialFlashSendOpcode(handle, kWriteStatusOpcode);
    (void)_HwaSerialFlashSendByte(handle, unprotect == 1 ? kStatusUnprotected : kStatusProtected);
    Deselect(handle);
    (void)Hook(info->PostAccessHook, handle);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaSerialFlashEraseFlashImage(HWA_ADAPTER_HANDLE handle) {
    const HWA_FLASH_INFO* info = InfoOf(handle);
    if (info == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Without a bound part there are no opcodes to erase with, and the fallback of the sector loop (the
    // adapter's own EraseFlashImage) may well be this function.
    if (info->PartBound == 0) {
        return HWA_FLASH_ID_UNKNOWN;
    }
    if (const HWA_STATUS hook = Hook(info->PreAccessHook, handle); hook != HWA_SUCCESS) {
        return hook;
    }
    _HwaSerialFlashWriteEnable(handle);
    Select(handle);
    HWA_STATUS status = HWA_SUCCESS;
    if (info->BoundPart.ChipEraseOpcode != 0) {
        _HwaSerialFlashSendOpcode(handle, info->BoundPart.ChipEraseOpcode);
    } else {
        status = _HwaSerialFlashEraseForLength(handle, info->ChipSize);
    }
    Deselect(handle);
    // A part that is still busy after a minute has not erased: that is a failure, not a success.
    BOOLEAN ready = FALSE;
    for (u32 poll = 0; poll < kChipPolls; poll++) {
        HwaDelayMilliseconds(kErasePollMs);
        if ((_HwaSerialFlashReadStatusRegister(handle) & HWA_SERIAL_FLASH_STATUS_BUSY) == 0) {
            ready = TRUE;
            break;
        }
    }
    (void)Hook(info->PostAccessHook, handle);
    if (!ready) {
        return HWA_TIMEOUT_ERROR;
    }
    return status;
}

HWA_STATUS _HwaGenericEraseFlashRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length) {
    // A sector command erases its whole unit: a region that starts or ends inside one would take bytes it
    // does not name with it, so it is refused before anything is sent (a region may end at the part's end).
    const HWA_FLASH_INFO* info = InfoOf(handle);
    BOOLEAN small = FALSE;
    u32 unit = 0;
    if (info != NULL && _HwaSerialFlashRegionErase(&info->BoundPart, &small, &unit) && unit != 0) {
        const u64 end = (u64)offset + length;
        if (offset % unit != 0 || (end % unit != 0 && end != info->ChipSize)) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                                "Flash region 0x%X+0x%X does not cover whole erase units of 0x%X bytes.\n",
                                (unsigned)offset, (unsigned)length, (unsigned)unit);
            return HWA_PARAMETER_INVALID;
        }
    }
    return _HwaSerialFlashEraseRegion(handle, offset, length);
}

HWA_STATUS _HwaEraseFlashRegionNotSupported(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length) {
    (void)handle;
    (void)offset;
    (void)length;
    return HWA_TIMEOUT_ERROR;
}

HWA_STATUS _HwaSerialFlashEraseRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length) {
    const HWA_FLASH_INFO* info = InfoOf(handle);
    if (info == NULL) {
        return HWA_TIMEOUT_ERROR;
    }
    BOOLEAN small = FALSE;
    u32 step = 0;
    HWA_STATUS status = HWA_TIMEOUT_ERROR;
    // A part without any erase unit gives the loop no step: nothing is erased.
    if (!_HwaSerialFlashRegionErase(&info->BoundPart, &small, &step) || length == 0) {
        return status;
    }
    // A region past the part is refused before any sector goes: the part decodes only its own address
    // bits, so those sectors would be its first ones again.
    if (info->ChipSize != 0 && (u64)offset + length > info->ChipSize) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 sectorSize = small ? info->BoundPart.SmallSector : info->BoundPart.LargeSector;
    const u8 opcode = small ? info->BoundPart.SmallEraseOpcode : info->BoundPart.LargeEraseOpcode;
    if (const HWA_STATUS hook = Hook(info->PreAccessHook, handle); hook != HWA_SUCCESS) {
        return hook;
    }
    // Every sector the region touches is erased: the steps start at the sector that holds the offset,
    // so that a region which does not start on a sector boundary is not left unerased at its end.
    const u64 end = (u64)offset + length;
    for (u64 address = offset & ~(u64)(step - 1); address < end; address += step) {
        status = EraseOneSector(handle, opcode, (u32)address, sectorSize, step);
        if (status != HWA_SUCCESS) {
            break;
        }
    }
    (void)Hook(info->PostAccessHook, handle);
    return status;
}

HWA_STATUS _HwaSerialFlashEraseSectors(HWA_ADAPTER_HANDLE handle, u32 length, u8 opcode, u32 sectorSize) {
    HWA_STATUS status = HWA_TIMEOUT_ERROR;
    if (sectorSize == 0) {
        return status;
    }
    for (u64 address = 0; address < length; address += EraseStep(sectorSize)) {
        status = EraseOneSector(handle, opcode, (u32)address, sectorSize, EraseStep(sectorSize));
        if (status != HWA_SUCCESS) {
            break;
        }
    }
    return status;
}

HWA_STATUS _HwaSerialFlashEraseForLength(HWA_ADAPTER_HANDLE handle, u32 length) {
    if (handle == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_FLASH_INFO* info = InfoOf(handle);
    if (info == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (info->PartBound == 0) {
        return HwaEraseFlashImage(handle);
    }
    const HWA_FLASH_PART& part = info->BoundPart;
    const BOOLEAN large = part.SmallEraseOpcode == 0 || (part.LargeEraseOpcode != 0 && part.SmallSector < length);
    const u8 opcode = large ? part.LargeEraseOpcode : part.SmallEraseOpcode;
    const u32 sectorSize = large ? part.LargeSector : part.SmallSector;
    // A family row without erase units (sector size 0) can only be erased whole.
    if (sectorSize == 0 || opcode == 0) {
        if (part.ChipEraseOpcode != 0) {
            return _HwaSerialFlashEraseFlashImage(handle);
        }
        return HWA_TIMEOUT_ERROR;
    }
    if (large) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Running large sector erase\n");
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Running small sector erase\n");
    }
    if (const HWA_STATUS hook = Hook(info->PreAccessHook, handle); hook != HWA_SUCCESS) {
        return hook;
    }
    const HWA_STATUS status = _HwaSerialFlashEraseSectors(handle, length, opcode, sectorSize);
    (void)Hook(info->PostAccessHook, handle);
    return status;
}
