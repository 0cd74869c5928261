// Serial flash image writers: the mapped window, the adapter's byte operations, bit-banged page
// program and the SST auto-address-increment word program, and the dispatcher that picks among them.
#include "device_api.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"

namespace {

const char kFile[] = "hwaflash_writers.cpp";

// Sent only by _HwaSerialFlashStartPageProgram; the SST routines take their opcode from the bound
// part's ProgramOpcode instead.
constexpr u8 kPageProgramOpcode = 0x02;
// A page-program command never runs past the end of the part's 256-byte page: the part would wrap
// inside the page and overwrite its start.
constexpr u32 kPartPageBytes = 256;
// These two values are compared with BoundPart.Strategy. WriteByStrategy answers any other value
// with HWA_FLASH_ID_UNKNOWN and writes nothing.
constexpr u32 kWriteStrategyPage = 0;
constexpr u32 kWriteStrategySst = 1;
// Bounds the write-and-read-back attempts for one byte. In the mapped writer a byte that never
// verifies costs 25 * (20 + 100) us, about 3 ms of delays, before the write gives up.
constexpr u32 kByteTries = 25;
// With the 5 us delay before each poll, a command gets at least 5 ms to finish.
constexpr u32 kProgramPolls = 1000;
// A multiple of kPartPageBytes, which the SST writer relies on: its position moves in 256-byte
// steps and has to land exactly on these marks.
constexpr u32 kProgressStep = 0x400;
// Write ownership is given back after this many bytes for a pause the firmware can use.
constexpr u32 kOwnershipBytes = 0x1000;
constexpr u32 kOwnershipPauseMs = 5;

// Returns a pointer into the adapter structure, not a copy, so callers see the live flash state.
// NULL means the handle failed validation, which callers turn into HWA_ADAPTER_HANDLE_INVALID.
HWA_FLASH_INFO* InfoOf(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return NULL;
    }
    return &_HwaHandleToAdapterStructure(handle)->FlashInfo;
}

// A hook that is not set counts as success, so callers need no special case for parts without one.
HWA_STATUS Hook(HWA_FLASH_ACCESS_HOOK hook, HWA_ADAPTER_HANDLE handle) {
    return hook != NULL ? hook(handle) : HWA_SUCCESS;
}

void SendAddress(HWA_ADAPTER_HANDLE handle, u32 address) {
    // Most significant byte first: 0x012345 goes out as 0x01, 0x23, 0x45. Bits above the low 24
    // are dropped by the cast.
    for (int shift = 16; shift >= 0; shift -= 8) {
        (void)_HwaSerialFlashSendByte(handle, (u8)(address >> shift));
    }
}

// How many of 'length' bytes from 'offset' lie inside a window of 'size' bytes.
u32 WindowCount(u32 length, u32 offset, u32 size) {
    // Also keeps the subtraction below from wrapping when the start is past the window.
    if (offset >= size) {
        return 0;
    }
    // The sum is taken in 64 bits so that it cannot wrap. With offset 0x1F000, length 0x2000 and
    // size 0x20000 the result is 0x1000.
    return (u64)offset + length > size ? size - offset : length;
}

// Polls the status register until the part is no longer busy; FALSE after the last poll.
BOOLEAN WaitProgramDone(HWA_ADAPTER_HANDLE handle) {
    for (u32 poll = 0; poll < kProgramPolls; poll++) {
        HwaDelayMicroseconds(5);
        if ((_HwaSerialFlashReadStatusRegister(handle) & HWA_SERIAL_FLASH_STATUS_BUSY) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

void ReportBitBangProgress(HWA_PROGRESS_CALLBACK progress, u32 i, u32 length, u32 offset, u32 chipSize) {
    if (progress != NULL) {
        // Adds the share written to the share of the chip that lies before the offset. For i
        // 0x800, length 0x1000, offset 0x1000 and chip size 0x10000 that is 25 + 6 = 31. As long
        // as the image fits the chip and i is below length, the sum stays under 100. Both divisors
        // must be nonzero: callers report only from inside their loops, where length is positive,
        // and have already refused a zero chip size.
        const u64 percent = (u64)i * 100 / ((u64)length + offset) + (u64)offset * 100 / chipSize;
        progress((u8)percent);
    }
}

// Whether 'length' bytes from 'offset' lie inside a part of 'chipSize' bytes. The bit-banged commands
// carry a 24-bit address that the part wraps at its end, so bytes beyond it would land at its start.
BOOLEAN FitsChip(u32 length, u32 offset, u32 chipSize) {
    // In 32 bits, offset 0xFFFFFF00 plus length 0x200 would wrap to 0x100 and pass; the 64-bit sum
    // refuses it.
    return (u64)offset + length <= chipSize;
}

// The chip size of the bound part, or 0 (with its message) when it cannot be had.
u32 ChipSizeOf(HWA_ADAPTER_HANDLE handle) {
    u32 chipSize = 0;
    // A size of zero counts as a failure even with a success status, because the progress
    // calculation divides by it.
    if (HwaGetFlashChipSize(handle, &chipSize) != HWA_SUCCESS || chipSize == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Failed to read flash chip size\n");
        return 0;
    }
    return chipSize;
}

// The bit-banged write of the bound part's strategy.
HWA_STATUS WriteByStrategy(HWA_ADAPTER_HANDLE handle, u32 strategy, u8* image, u32 length, u32 offset,
                           HWA_PROGRESS_CALLBACK progress) {
    if (strategy == kWriteStrategyPage) {
        return _HwaAtmelSerialFlashWriteImage(handle, image, length, offset, progress);
    }
    if (strategy == kWriteStrategySst) {
        return _HwaSstSerialFlashWriteImage(handle, image, length, offset, progress);
    }
    return HWA_FLASH_ID_UNKNOWN;
}

} // namespace

// Tries the mapped window first, then the adapter's byte operations, and falls back to the
// bit-banged writer of the bound part. A part must already be bound, since its strategy is needed
// for the fallback and for whatever lies beyond the window.
HWA_STATUS _HwaSerialFlashWriteImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 offset,
                                     HWA_PROGRESS_CALLBACK progress) {
    const HWA_FLASH_INFO* info = InfoOf(handle);
    if (info == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (info->PartBound == 0) {
        return HWA_FLASH_ID_UNKNOWN;
    }
    const u32 strategy = info->BoundPart.Strategy;
    // Refused before the window takes any of it: the rest could not be written where it belongs.
    if (u32 chipSize = 0; HwaGetFlashChipSize(handle, &chipSize) == HWA_SUCCESS && chipSize != 0 &&
                          !FitsChip(length, offset, chipSize)) {
        return HWA_FLASH_IMAGE_BAD;
    }
    // FlashSize is the starting value, and the status of the query is ignored: if the call stores
    // no size, this one stays in use.
    u32 windowSize = info->FlashSize;
    (void)HwaGetFlashSize(handle, &windowSize);

    // Starts as a failure so that an image lying wholly beyond the window goes straight to the
    // bit-banged branch below.
    HWA_STATUS status = HWA_PARAMETER_INVALID;
    // An offset beyond the window's reach leaves nothing for the window routes.
    if (offset < windowSize) {
        status = _HwaSerialFlashUsingMappedBarWriteImage(handle, image, length, offset, progress);
        // Only this status leads to the byte operations. Any other failure of the mapped writer,
        // such as HWA_PARAMETER_INVALID for a window that is not mapped, goes on to the bit-banged
        // writer.
        if (status == HWA_NOT_IMPLEMENTED) {
            status = _HwaSerialFlashUsingBarsWriteImage(handle, image, length, offset, progress);
        }
    }
    if (status != HWA_SUCCESS) {
        // Starts again with the whole image, including bytes a window route may already have
        // written before it failed.
        status = WriteByStrategy(handle, strategy, image, length, offset, progress);
    } else if ((u64)offset + length > windowSize) {
        // The window routes clip at the window's end and still report success, so the rest is
        // written here. With offset 0x1F000, length 0x3000 and window 0x20000, done is 0x1000 and
        // the remaining 0x2000 bytes go to address 0x20000. The subtraction cannot wrap, because
        // success is only possible when the offset is below the window size.
        const u32 done = windowSize - offset;
        status = WriteByStrategy(handle, strategy, image + done, length - done, windowSize, progress);
    }
    // The writers report at the start of a step and so stay below 100; the final value comes from
    // here, and only on success.
    if (status == HWA_SUCCESS && progress != NULL) {
        progress(100);
    }
    return status;
}

// Writes byte by byte through the mapped window, reading each byte back, while holding flash
// ownership. Bytes beyond the flash size are left out without an error; the caller has to write
// them another way.
HWA_STATUS _HwaSerialFlashUsingMappedBarWriteImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 offset,
                                                   HWA_PROGRESS_CALLBACK progress) {
    const HWA_FLASH_INFO* info = InfoOf(handle);
    if (info == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (info->MappedWindow == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash not mapped!");
        return HWA_PARAMETER_INVALID;
    }
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    HWA_STATUS status = HwaGetFlashSize(handle, &size);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "HwaGetFlashSize failed");
        return status;
    }
    const u32 count = WindowCount(length, offset, size);
    status = HwaAcquireFlashOwnership(handle, TRUE);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "HwaAcquireFlashOwnership failed");
        return status;
    }
    u8* window = static_cast<u8*>(info->MappedWindow);
    for (u32 j = 0; j < count; j++) {
        if (j % kProgressStep == 0 && progress != NULL) {
            // The percentage is of the full length, not of the clipped count, so a write that runs
            // past the window ends well short of 100 here.
            progress((u64)j * 100 / length);
        }
        // Skipped at zero because ownership has only just been taken. After that it is given up
        // and taken again at 0x1000, 0x2000 and so on.
        if (j % kOwnershipBytes == 0 && j != 0) {
            (void)HwaReleaseFlashOwnership(handle);
            HwaDelayMilliseconds(kOwnershipPauseMs);
            status = HwaAcquireFlashOwnership(handle, TRUE);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH, "Lost flash access!\n");
                break;
            }
        }
        BOOLEAN written = FALSE;
        for (u32 attempt = 0; attempt < kByteTries && !written; attempt++) {
            (void)HwaflashWriteEnable(handle);
            (void)HwaWriteMemory8(window + offset + j, image[j]);
            HwaDelayMicroseconds(20);
            (void)HwaflashWriteDisable(handle);
            // The read-back alone decides success; the results of the enable, write and disable
            // calls are ignored.
            written = HwaReadMemory8(window + offset + j) == image[j];
            if (!written) {
                HwaDelayMicroseconds(100);
            }
        }
        if (!written) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                                "_HwaSerialFlashUsingBarsWriteImage: Flash write failed for offset 0x%x\n",
                                (unsigned)(offset + j));
            status = HWA_FLASH_WRITE_FAILED;
            break;
        }
    }
    // A timeout can only come from taking ownership again inside the loop, when it is no longer
    // held, so there is nothing to give back.
    if (status != HWA_TIMEOUT_ERROR) {
        (void)HwaReleaseFlashOwnership(handle);
    }
    return status;
}

// Same clipping, retries and read-back as the mapped writer, but through the adapter's flash byte
// calls. It neither takes nor releases ownership itself, so its error paths can return directly.
HWA_STATUS _HwaSerialFlashUsingBarsWriteImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 offset,
                                              HWA_PROGRESS_CALLBACK progress) {
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    const HWA_STATUS sizeStatus = HwaGetFlashSize(handle, &size);
    if (sizeStatus != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "HwaGetFlashSize failed");
        return sizeStatus;
    }
    const u32 count = WindowCount(length, offset, size);
    for (u32 j = 0; j < count; j++) {
        if (j % kProgressStep == 0 && progress != NULL) {
            progress((u64)j * 100 / length);
        }
        BOOLEAN written = FALSE;
        for (u32 attempt = 0; attempt < kByteTries && !written; attempt++) {
            (void)HwaflashWriteEnable(handle);
            (void)HwaWriteFlash8(handle, offset + j, image[j]);
            HwaDelayMicroseconds(15);
            (void)HwaflashWriteDisable(handle);
            // Preset to the complement of the wanted byte, for example 0xA5 for 0x5A, so that a
            // read that stores nothing cannot pass as a match.
            u8 back = (u8)~image[j];
            (void)HwaReadFlash8(handle, offset + j, &back);
            written = back == image[j];
            if (!written) {
                HwaDelayMicroseconds(100);
            }
        }
        if (!written) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                                "_HwaSerialFlashUsingBarsWriteImage: Flash write failed for offset 0x%x\n",
                                (unsigned)(offset + j));
            return HWA_FLASH_WRITE_FAILED;
        }
    }
    return HWA_SUCCESS;
}

// Sends opcode, address and first data byte only. The caller enables writing and pulls chip select
// low beforehand, and keeps it low afterwards so that further bytes continue the same page.
HWA_STATUS _HwaSerialFlashStartPageProgram(HWA_ADAPTER_HANDLE handle, u32 address, u8 value) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    _HwaSerialFlashSendOpcode(handle, kPageProgramOpcode);
    SendAddress(handle, address);
    (void)_HwaSerialFlashSendByte(handle, value);
    return HWA_SUCCESS;
}

// Opens an auto-address-increment sequence with its first word, low byte first: 0x1234 goes out as
// 0x34, 0x12. Unlike the page-program start, it drives chip select itself, but the caller must
// still have enabled writing.
HWA_STATUS _HwaSstSerialFlashStartAai(HWA_ADAPTER_HANDLE handle, u32 address, u16 value) {
    const HWA_FLASH_INFO* info = InfoOf(handle);
    if (info == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    _HwaSerialFlashSetChipSelect(handle, 0);
    _HwaSerialFlashSendOpcode(handle, info->BoundPart.ProgramOpcode);
    SendAddress(handle, address);
    (void)_HwaSerialFlashSendByte(handle, (u8)value);
    (void)_HwaSerialFlashSendByte(handle, (u8)(value >> 8));
    _HwaSerialFlashSetChipSelect(handle, 1);
    // A fixed wait stands in for status polling between words; the writer polls only once the
    // whole sequence has ended.
    HwaDelayMicroseconds(21);
    return HWA_SUCCESS;
}

// Continues a sequence opened by _HwaSstSerialFlashStartAai. No address is sent, as the part
// advances it by itself, so words must follow in order without gaps.
HWA_STATUS _HwaSstSerialFlashAaiWord(HWA_ADAPTER_HANDLE handle, u16 value) {
    if (handle == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HWA_FLASH_INFO* info = InfoOf(handle);
    if (info == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    _HwaSerialFlashSetChipSelect(handle, 0);
    _HwaSerialFlashSendOpcode(handle, info->BoundPart.ProgramOpcode);
    (void)_HwaSerialFlashSendByte(handle, (u8)value);
    (void)_HwaSerialFlashSendByte(handle, (u8)(value >> 8));
    _HwaSerialFlashSetChipSelect(handle, 1);
    HwaDelayMicroseconds(21);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaAtmelSerialFlashWriteImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 offset,
                                          HWA_PROGRESS_CALLBACK progress) {
    const HWA_FLASH_INFO* info = InfoOf(handle);
    if (info == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 chipSize = ChipSizeOf(handle);
    if (chipSize == 0) {
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    if (!FitsChip(length, offset, chipSize)) {
        return HWA_FLASH_IMAGE_BAD;
    }
    // The refusals above come before this hook, so they need no matching PostAccessHook. Once it
    // succeeds, every way out goes through that hook, including a failed write.
    if (const HWA_STATUS hook = Hook(info->PreAccessHook, handle); hook != HWA_SUCCESS) {
        return hook;
    }
    HWA_STATUS status = HWA_SUCCESS;
    // A threshold rather than a modulo test, because an unaligned start keeps i off the step
    // marks. From offset 0x80, i runs 0x80, 0x180 and so on, and the second report comes at 0x480.
    u32 nextReport = 0;
    u32 i = 0;
    while (i < length) {
        if (i >= nextReport) {
            ReportBitBangProgress(progress, i, length, offset, chipSize);
            nextReport = (i / kProgressStep + 1) * kProgressStep;
        }
        // The command ends where the part's page ends, so every page is written where it belongs
        // whatever the start offset.
        const u32 room = kPartPageBytes - (u32)(((u64)offset + i) % kPartPageBytes);
        // The first command may be short: offset 0x1F0 with length 0x30 writes 0x10 bytes up to
        // the page end, then the other 0x20 from address 0x200.
        const u32 end = (u64)i + room < length ? i + room : length;
        // Repeated for each page, since serial flash parts clear their write-enable latch after a
        // program command.
        _HwaSerialFlashWriteEnable(handle);
        _HwaSerialFlashSetChipSelect(handle, 0);
        (void)_HwaSerialFlashStartPageProgram(handle, offset + i, image[i]);
        for (u32 j = i + 1; j < end; j++) {
            (void)_HwaSerialFlashSendByte(handle, image[j]);
        }
        // Raising chip select ends the command and starts the part's internal programming, so the
        // busy poll must come after it.
        _HwaSerialFlashSetChipSelect(handle, 1);
        if (!WaitProgramDone(handle)) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                                "_HwaAtmelSerialFlashWriteImage: Flash write failed for offset 0x%x\n", (unsigned)i);
            status = HWA_FLASH_WRITE_FAILED;
            break;
        }
        i = end;
    }
    (void)Hook(info->PostAccessHook, handle);
    return status;
}

HWA_STATUS _HwaSstSerialFlashWriteImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 offset,
                                        HWA_PROGRESS_CALLBACK progress) {
    const HWA_FLASH_INFO* info = InfoOf(handle);
    if (info == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 chipSize = ChipSizeOf(handle);
    if (chipSize == 0) {
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    if (!FitsChip(length, offset, chipSize)) {
        return HWA_FLASH_IMAGE_BAD;
    }
    // Words are byte pairs; an odd last byte is paired with the erased value, which programs nothing.
    const auto word = [&](u32 j) -> u16 { return (u16)(image[j] | ((j + 1 < length ? image[j + 1] : 0xFF) << 8)); };
    if (const HWA_STATUS hook = Hook(info->PreAccessHook, handle); hook != HWA_SUCCESS) {
        return hook;
    }
    HWA_STATUS status = HWA_SUCCESS;
    // Each 256-byte step of the image is an auto-address-increment sequence of its own, with a
    // fresh address, and is checked for completion before the next begins.
    for (u32 i = 0; i < length; i += kPartPageBytes) {
        if (i % kProgressStep == 0) {
            ReportBitBangProgress(progress, i, length, offset, chipSize);
        }
        _HwaSerialFlashWriteEnable(handle);
        (void)_HwaSstSerialFlashStartAai(handle, offset + i, word(i));
        const u32 stepEnd = (u64)i + kPartPageBytes < length ? i + kPartPageBytes : length;
        // The first word already went out with the start command. For length 0x103 the second step
        // starts with the word at 0x100 and sends one more at 0x102, whose high byte is the 0xFF
        // filler.
        for (u32 j = i + 2; j < stepEnd; j += 2) {
            (void)_HwaSstSerialFlashAaiWord(handle, word(j));
        }
        // On SST parts the write-disable command is what ends auto-address-increment mode. Without
        // it the part would still be in the sequence when the next step sends its address.
        _HwaSerialFlashWriteDisable(handle);
        if (!WaitProgramDone(handle)) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "_HwaSstSerialFlashWriteImage: Flash write failed for offset 0x%x\n",
                                (unsigned)(offset + i));
            status = HWA_FLASH_WRITE_FAILED;
            break;
        }
    }
    (void)Hook(info->PostAccessHook, handle);
    return status;
}
