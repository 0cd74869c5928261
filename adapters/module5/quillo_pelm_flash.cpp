// The second-generation flash behind the SPI controller (quillo_pelm_flash.h).
#include "quillo_pelm_flash.h"

#include <cstring>

#include "device_api.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_blank_flash.h"
#include "quillo_flash.h"
#include "quillo_flash_prog.h"
#include "quillo_i.h"
#include "quillo_nvm_own.h"
#include "shared/quillo_regs.h"

namespace {

// Waits for the controller: 500 ms, every 1 ms for reads and writes, every 10 ms for erases.
constexpr u32 kWaitMs = 500;
constexpr u32 kTransferPollMs = 1;
constexpr u32 kErasePollMs = 10;
constexpr u32 kDword = 4;
constexpr u32 kWriteAttempts = 4;
// Erased flash reads as all ones, so a dword of this value is already in place after an erase.
constexpr u32 kErasedDword = 0xFFFFFFFFu;

// TRUE means the controller was still busy when the whole wait had run out, so callers treat it as
// a failure and not as a reason to wait longer.
BOOLEAN Busy(HWA_ADAPTER_HANDLE handle, u32 pollMs) {
    return _HwaQuilloIsFlashBusy(handle, kWaitMs, pollMs);
}

// The FIFOs move whole dwords, so 6 is refused for its remainder and 68 for exceeding the 64-byte
// FIFO; 0, 4 and 64 pass.
BOOLEAN BadSize(u32 size) {
    return size > QUILLO_SPI_FIFO_BYTES || size % kDword != 0;
}

// The lowest address becomes the lowest byte whatever the host's byte order: 12 34 56 78 gives
// 0x78563412. Each byte is widened to u32 before its shift, so the top one cannot run into an
// int's sign bit.
u32 Dword(const u8* bytes) {
    return (u32)bytes[0] | (u32)bytes[1] << 8 | (u32)bytes[2] << 16 | (u32)bytes[3] << 24;
}

// Even the 8-bit and 16-bit reads fetch four bytes starting at the offset, and the cast keeps the
// low part. Bytes 12 34 56 78 give 0x12 as u8, 0x3412 as u16 and 0x78563412 as u32. A failed read
// leaves the caller's value alone.
template <class T> HWA_STATUS ReadAs(HWA_ADAPTER_HANDLE handle, u32 offset, T* value) {
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u8 bytes[kDword] = {0, 0, 0, 0};
    const HWA_STATUS status = _HwaPelmReadFlash(handle, offset, bytes, kDword);
    if (status == HWA_SUCCESS) {
        *value = (T)Dword(bytes);
    }
    return status;
}

} // namespace

// One transaction: wait for idle, set up operation, address and size, start it with the command
// register, wait again, check the status, then drain the FIFO. The buffer is written only in the
// last step, so it is unchanged after a failure.
HWA_STATUS _HwaPelmReadFlash(HWA_ADAPTER_HANDLE handle, u32 offset, u8* buffer, u8 size) {
    if (buffer == NULL || BadSize(size)) {
        return HWA_PARAMETER_INVALID;
    }
    if (Busy(handle, kTransferPollMs)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Flash is busy. Read did not succeed.\n");
        // This status tells the caller that no register was written; a failure after the command
        // has been issued is reported as HWA_FLASH_READ_FAILED instead.
        return HWA_RESOURCE_UNAVAILABLE;
    }
    _HwaWriteMacReg(handle, QUILLO_SPI_OPERATION, QUILLO_SPI_OPERATION_READ);
    _HwaWriteMacReg(handle, QUILLO_SPI_ADDRESS, offset);
    _HwaWriteMacReg(handle, QUILLO_SPI_SIZE, size);
    // The command is written last because it starts the transfer with the values set up above. The
    // shift binds tighter than the OR, so the dword count goes into its own field: 64 bytes give a
    // count of 16, 4 bytes a count of 1.
    _HwaWriteMacReg(handle, QUILLO_SPI_COMMAND,
                    QUILLO_SPI_COMMAND_READ | (u32)(size / kDword) << QUILLO_SPI_COMMAND_READ_COUNT_SHIFT);
    // Whichever text is chosen is used as a format string with the offset as its one argument, so
    // a new message must hold exactly one matching conversion.
    const char* failure = NULL;
    if (Busy(handle, kTransferPollMs)) {
        failure = "ERROR: Flash is busy. Read flash dword failed (Offset: 0x%X).\n";
    } else {
        const u32 status = _HwaReadMacReg(handle, QUILLO_SPI_STATUS);
        if ((status & QUILLO_SPI_STATUS_SIZE_MISMATCH) != 0) {
            failure = "ERROR: Read flash dword failed, expected data size mismatch (Offset: 0x%X).\n";
        } else if ((status & QUILLO_SPI_STATUS_ERROR) != 0) {
            failure = "ERROR: Read flash dword failed (Offset: 0x%X).\n";
        }
    }
    if (failure != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, failure, offset);
        return HWA_FLASH_READ_FAILED;
    }
    for (u32 i = 0; i < size; i += kDword) {
        // The same register is read for each dword, and each read yields the next one from the
        // FIFO. The loop therefore has to run exactly size / 4 times, in ascending order.
        const u32 dword = _HwaReadMacReg(handle, QUILLO_SPI_READ_FIFO);
        std::memcpy(buffer + i, &dword, kDword);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaPelmReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    return ReadAs(handle, offset, value);
}

HWA_STATUS _HwaPelmReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    return ReadAs(handle, offset, value);
}

HWA_STATUS _HwaPelmReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    return ReadAs(handle, offset, value);
}

// This follows the order of the read, except that the data must be in the FIFO before the command
// starts the transfer. It does not erase: the target range has to be erased beforehand for the
// data to end up as given.
HWA_STATUS _HwaPelmWriteFlash(HWA_ADAPTER_HANDLE handle, u32 offset, const u8* data, u32 size) {
    if (data == NULL || BadSize(size)) {
        return HWA_PARAMETER_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Write flash: offset 0x%X, size %dB.\n", offset, size);
    if (Busy(handle, kTransferPollMs)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Write flash not started - flash is busy.\n");
        return HWA_RESOURCE_UNAVAILABLE;
    }
    _HwaWriteMacReg(handle, QUILLO_SPI_OPERATION, QUILLO_SPI_OPERATION_WRITE);
    _HwaWriteMacReg(handle, QUILLO_SPI_ADDRESS, offset);
    _HwaWriteMacReg(handle, QUILLO_SPI_SIZE, size);
    for (u32 i = 0; i < size; i += kDword) {
        _HwaWriteMacReg(handle, QUILLO_SPI_WRITE_FIFO, Dword(data + i));
    }
    _HwaWriteMacReg(handle, QUILLO_SPI_COMMAND, QUILLO_SPI_COMMAND_WRITE);
    const char* failure = NULL;
    if (Busy(handle, kTransferPollMs)) {
        failure = "ERROR: Write flash failed - flash is busy.\n";
    } else {
        // The status is read only after the controller has gone idle, since before that it would
        // not yet describe this transfer.
        const u32 status = _HwaReadMacReg(handle, QUILLO_SPI_STATUS);
        if ((status & QUILLO_SPI_STATUS_SIZE_MISMATCH) != 0) {
            failure = "ERROR: Write flash failed - expected data size mismatch.\n";
        } else if ((status & QUILLO_SPI_STATUS_ERROR) != 0) {
            failure = "ERROR: Write flash failed - error on SPI.\n";
        }
    }
    if (failure != NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s", failure);
        return HWA_FLASH_READ_FAILED;
    }
    return HWA_SUCCESS;
}

namespace {

// Erased flash programmed a dword at a time, each tried up to four times; erased dwords are not sent.
HWA_STATUS ProgramDwords(HWA_ADAPTER_HANDLE handle, u32 offset, const u8* bytes, u32 length) {
    // The range must already be erased, because skipped dwords keep whatever the flash holds. The
    // length must be a multiple of 4, as each pass reads four bytes: with a length of 6 the second
    // pass would read bytes 4 to 7.
    HWA_STATUS status = HWA_SUCCESS;
    for (u32 i = 0; i < length && status == HWA_SUCCESS; i += kDword) {
        if (Dword(bytes + i) == kErasedDword) {
            continue;
        }
        // Each attempt sends the same dword to the same offset, and the first success ends the
        // attempts. If all four fail, the last status stops the outer loop too, so nothing after
        // the bad offset is programmed.
        for (u32 attempt = 0; attempt < kWriteAttempts; attempt++) {
            status = _HwaPelmWriteFlash(handle, offset + i, bytes + i, kDword);
            if (status == HWA_SUCCESS) {
                break;
            }
        }
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Flash write failed on offset 0x%X (Status: 0x%X).\n",
                                offset + i, status);
        }
    }
    return status;
}

// This pairs the sector erase with the dword program routine, so the shared image writers can
// drive this controller without knowing its registers.
const HWA_QUILLO_FLASH_WRITER kSpiWriter = {_HwaPelmEraseFlashSector, ProgramDwords};

} // namespace

// The table has static storage: the pointer stays valid for the life of the program and is not to
// be freed.
const HWA_QUILLO_FLASH_WRITER* _HwaPelmFlashWriter() {
    return &kSpiWriter;
}

// The value is stored in host byte order and put together again by Dword, so on a little-endian
// host 0x78563412 reaches the FIFO unchanged and reads back the same through _HwaPelmReadFlash32.
HWA_STATUS _HwaPelmWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 data) {
    u8 bytes[kDword];
    std::memcpy(bytes, &data, kDword);
    return _HwaPelmWriteFlash(handle, offset, bytes, kDword);
}

// One sector is erased in a single attempt; repeating it is left to the caller. The sector is an
// index, not a byte offset.
HWA_STATUS _HwaPelmEraseFlashSector(HWA_ADAPTER_HANDLE handle, u32 sector) {
    const u32 offset = sector * HWA_QUILLO_FLASH_SECTOR_BYTES;
    u32 flashSize = 0;
    const HWA_STATUS sized = HwaGetFlashSize(handle, &flashSize);
    if (sized != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Get flash size failed.\n");
        return sized;
    }
    // The division gives the number of whole sectors. With 4 KB sectors, a flash of 0x400000 bytes
    // has 1024, so 1023 (offset 0x3FF000) is the last one accepted. A size of 0 refuses every
    // sector. Passing this check also proves that the multiplication above did not overflow.
    if (sector >= flashSize / HWA_QUILLO_FLASH_SECTOR_BYTES) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Offset out of flash size.\n");
        return HWA_PARAMETER_INVALID;
    }
    if (Busy(handle, kErasePollMs)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Flash is busy. Erase did not succeed.\n");
        return HWA_FLASH_ERASE_FAILED;
    }
    // An erase is started with the same command value as a write; the operation register is what
    // makes it an erase, so it has to be set before the command.
    _HwaWriteMacReg(handle, QUILLO_SPI_OPERATION, QUILLO_SPI_OPERATION_SECTOR_ERASE);
    _HwaWriteMacReg(handle, QUILLO_SPI_ADDRESS, offset);
    _HwaWriteMacReg(handle, QUILLO_SPI_SIZE, QUILLO_SPI_SIZE_SECTOR_ERASE);
    _HwaWriteMacReg(handle, QUILLO_SPI_COMMAND, QUILLO_SPI_COMMAND_WRITE);
    if (Busy(handle, kErasePollMs)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                            "ERROR: Flash is busy. Erase failed in the middle of operation (Offset: 0x%X).\n",
                            offset);
        return HWA_FLASH_ERASE_FAILED;
    }
    if ((_HwaReadMacReg(handle, QUILLO_SPI_STATUS) & QUILLO_SPI_STATUS_ERROR) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                            "ERROR: Erase flash sector failed, try one more time (Offset: 0x%X).\n", offset);
        return HWA_FLASH_ERASE_FAILED;
    }
    return HWA_SUCCESS;
}

// Only the first sector's worth of the buffer is used, even when size is larger. Once the erase
// has succeeded the old contents are gone, so a failed write leaves the sector partly programmed
// and the caller has to start it over.
HWA_STATUS _HwaPelmWriteFlashSector(HWA_ADAPTER_HANDLE handle, u32 sector, const u8* buffer, u32 size) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaPelmWriteFlashSector");
    if (buffer == NULL || size < HWA_QUILLO_FLASH_SECTOR_BYTES) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: InvalidParameter\n");
        return HWA_PARAMETER_INVALID;
    }
    const u32 base = sector * HWA_QUILLO_FLASH_SECTOR_BYTES;
    // The erase also checks the sector against the flash size, so the loop below runs only with a
    // base that lies inside the flash.
    HWA_STATUS status = _HwaPelmEraseFlashSector(handle, sector);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: failed to erase sector: 0x%X\n", base);
        return status;
    }
    // A 4 KB sector takes 64 writes of 64 bytes. Unlike ProgramDwords, this loop sends erased data
    // too and gives up at the first failed write.
    for (u32 piece = 0; piece < HWA_QUILLO_FLASH_SECTOR_BYTES; piece += QUILLO_SPI_FIFO_BYTES) {
        status = _HwaPelmWriteFlash(handle, base + piece, buffer + piece, QUILLO_SPI_FIFO_BYTES);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: failed to write sector: 0x%X, byte: 0x%X\n", base,
                                piece);
            return status;
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaPelmDiscoverFlashSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaPelmDiscoverFlashSize");
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 found = 0;
    HWA_STATUS status = HWA_SUCCESS;
    // Each probe moves up after a readable address and down after an unreadable one, by half the
    // previous distance. Counted in grains, with an illustrative first step of 8 and a flash of
    // 11: 8 reads, 12 fails, 10 reads, 11 fails, and 11 is the size. The status starts as success
    // so that the first probe lands on the first step.
    for (u32 step = HWA_QUILLO_FLASH_SEARCH_STEP; step >= HWA_QUILLO_FLASH_SEARCH_GRAIN; step /= 2) {
        found = status == HWA_SUCCESS ? found + step : found - step;
        u32 dword = 0;
        status = _HwaPelmReadFlash32(handle, found, &dword);
    }
    // A last probe that could be read is the final grain inside the flash, so the end lies one
    // grain further: for a flash of 12, the probes 8, 12, 10, 11 end readable at 11. A last probe
    // that failed is already the end, except at one grain, where every probe has failed and the
    // size is 0.
    if (status == HWA_SUCCESS) {
        found += HWA_QUILLO_FLASH_SEARCH_GRAIN;
    } else if (found == HWA_QUILLO_FLASH_SEARCH_GRAIN) {
        found = 0;
    }
    *size = found;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaPelmGetFlashSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (adapter == NULL || iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_FLASH_INFO& flash = adapter->FlashInfo;
    // A debug firmware sizes the flash for itself; with a blank NVM the open sized it through the
    // controller already.
    if (iface->head.access.DebugFirmware && !iface->PelmFlashFlag) {
        // The result can be ignored because the search fails only for a NULL pointer; a flash that
        // does not answer shows up as size 0.
        u32 discovered = 0;
        (void)_HwaPelmDiscoverFlashSize(handle, &discovered);
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash size updated to: 0x%X (debug mode ON).\n", discovered);
        // The flag keeps later calls from searching and mapping again; they go straight to the
        // stored length.
        iface->PelmFlashFlag = 1;
        // The chip size records all that was found, while FlashSize stays the length of the
        // window. If 8 MB are found behind a 4 MB window, ChipSize becomes 8 MB and FlashSize
        // remains 4 MB; if 2 MB are found, both become 2 MB.
        flash.ChipSize = discovered;
        // The window never grows past what the BAR gave it: reads through it are bounded by the size.
        const u32 length = discovered < flash.FlashSize ? discovered : flash.FlashSize;
        if (flash.MappedWindow != NULL && length != flash.FlashSize) {
            (void)HwaUnmapAddress(flash.MappedWindow, flash.WindowPhysicalAddress, flash.FlashSize);
            // The old mapping is gone at this point, so the pointer is cleared at once; with a
            // length of 0 nothing is mapped in its place and it stays NULL.
            flash.MappedWindow = NULL;
            u32 mapped = length;
            if (length != 0 &&
                HwaMmapAddress(&flash.MappedWindow, flash.WindowPhysicalAddress, &mapped) != HWA_SUCCESS) {
                flash.MappedWindow = NULL;
            }
        }
        // This is stored only now because the unmapping above needs the length the old window was
        // mapped with.
        flash.FlashSize = length;
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Flash was re-mapped.\n", "_HwaPelmGetFlashSize");
    }
    *size = flash.FlashSize;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaPelmEraseFlashImage(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaPelmEraseFlashImage");
    u32 flashSize = 0;
    HWA_STATUS status = HwaGetFlashSize(handle, &flashSize);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Get flash size failed.\n");
        return status;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash erase started.\n");
    // The loop condition ends the erase at the first sector that fails, and that status is
    // returned with the later sectors untouched.
    for (u32 sector = 0; sector < flashSize / HWA_QUILLO_FLASH_SECTOR_BYTES && status == HWA_SUCCESS;
         sector++) {
        status = _HwaPelmEraseFlashSector(handle, sector);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash erase done.\n");
    return status;
}

HWA_STATUS _HwaPelmWriteFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                   HWA_PROGRESS_CALLBACK progress) {
    return _HwaPelmWriteFlashImageEx(handle, image, length, 0, progress);
}

// The image is checked and adjusted first, then the write ownership is secured, and only then is
// the flash changed, so a bad image or a failed adjustment leaves the flash as it was.
HWA_STATUS _HwaPelmWriteFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                     HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaPelmWriteFlashImageEx");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_STATUS status = _HwaQuilloCheckWholeImage(handle, image, length, kDword);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The device's addresses are carried over only when the flash holds an image to take them from
    // and the caller has not opted out. They go into the caller's own buffer, which therefore
    // differs from what was passed in.
    const BOOLEAN preserve = _HwaQuilloFlashHoldsImage(handle) && (flags & HWA_QUILLO_IMAGE_NO_PRESERVE) == 0;
    if (preserve) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Valid image found in flash - preserve MAC addresses\n");
        status = _HwaQuilloKeepMacAddressesInImage(handle, image, length,
                                                   "ERROR: Problem getting SR module pointer\n");
        // The SR written with the device's addresses needs its checksum: without it the image is not good.
        if (status == HWA_SUCCESS) {
            status = _HwaQuilloSealImageBank(image, length);
        }
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    // Ownership the caller already holds is neither taken again nor given back here, so a longer
    // sequence of the caller's stays covered after this call.
    const BOOLEAN owned = _HwaQuilloCallerHoldsWriteOwnership(handle);
    if (!owned) {
        status = HwaAcquireFlashOwnership(handle, TRUE);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Failed to acquire flash ownership\n");
            return status;
        }
    }
    u32 loaded = 0;
    if (_HwaQuilloFlashLoadedBank(handle, &loaded)) {
        // A flash with a shadow RAM the controller loads is never erased whole: the new one goes in beside
        // it.
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash write started.\n");
        status = _HwaQuilloWriteImageOverBank(handle, &kSpiWriter, image, length, loaded,
                                              (flags & HWA_QUILLO_IMAGE_NO_ERASE) == 0, progress);
    } else {
        // The status is still success here, as every earlier failure has returned. A failed erase
        // must skip the write but not return directly, because ownership taken above is given back
        // only at the end.
        if ((flags & HWA_QUILLO_IMAGE_NO_ERASE) == 0) {
            status = HwaEraseFlashImage(handle);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Flash erase failed\n");
            }
        }
        if (status == HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash write started.\n");
            status = _HwaQuilloWriteImageInPlace(handle, &kSpiWriter, image, length, progress);
        }
    }
    if (status == HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash write done.\n");
    }
    // Ownership taken here is given back after a failure as well as after a success, and the
    // write's status goes through that step to form the result.
    return owned ? status : _HwaQuilloGiveBackAfterWrite(handle, status);
}
