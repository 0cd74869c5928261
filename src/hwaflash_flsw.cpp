// The flash software-sequencing engine: opcode and address into the control register, a byte count,
// data through the 32-bit data register, completion polled in the control register.
#include <cstring>

#include "device_api.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"

namespace {

const char kFile[] = "hwaflash_flsw.cpp";

// _HwaFlswWaitForReady pauses one microsecond between polls, so this budget lets it wait at least
// about ten seconds before it gives up.
constexpr u32 kReadyPolls = 10000000;
constexpr u32 kDeviceGone = 0xFFFFFFFFu;
// A full read burst is 1023 * 4 = 4092 bytes. The byte count must stay within
// HWA_FLSW_MAX_BYTE_COUNT, or _HwaFlswSetByteCount refuses it.
constexpr u32 kReadBurstDwords = 1023;
// A full write burst is 64 * 4 = 256 bytes. Ownership is taken and given back once per burst, so
// this also bounds how long one hold lasts.
constexpr u32 kWriteBurstDwords = 64;
// The erase gives up flash ownership after each chunk of this size. It must be a whole multiple of
// the sector size, so that the next chunk starts where the last sector of this one ended.
constexpr u32 kEraseChunkBytes = 0x4000;
constexpr u32 kEraseChunkPauseMs = 10;

// Validates the handle before turning it into the adapter structure, and returns NULL for a bad
// one. Callers must test for NULL before they use the register offsets in the result.
const HWA_FLASH_INFO* InfoOf(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return NULL;
    }
    return &_HwaHandleToAdapterStructure(handle)->FlashInfo;
}

// Progress of a bulk transfer: the share of dwords done.
void Report(HWA_PROGRESS_CALLBACK progress, u32 total, u32 remaining) {
    // A total of zero is skipped because it would divide by zero. The product is taken in 64 bits
    // since 100 times a large dword count can exceed 32 bits. With total 2048 and remaining 1025,
    // the callback gets 1023 * 100 / 2048 = 49.
    if (progress != NULL && total != 0) {
        progress((u64)(total - remaining) * 100 / total);
    }
}

// Reads the bytes of [start, end) that lie outside the region and lays the region's bytes between them:
// *merged (the caller frees it) is what [start, end) must hold once the region is written.
// The bytes of [start, end) as the flash holds them now, in a buffer of the caller's to free.
HWA_STATUS ReadSectors(HWA_ADAPTER_HANDLE handle, u32 start, u32 end, u8** bytes) {
    const u32 span = end - start;
    u8* read = static_cast<u8*>(HwaAllocateMemory(span, kFile, __LINE__));
    if (read == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    HWA_STATUS status = HWA_SUCCESS;
    // Goes byte by byte through HwaReadFlash8, so start and end need no alignment here. The first
    // failure stops the loop.
    for (u32 at = start; at < end && status == HWA_SUCCESS; at++) {
        status = HwaReadFlash8(handle, at, read + (at - start));
    }
    // A partly filled buffer is freed here and *bytes is left untouched, so the caller owns a
    // buffer only when the result is HWA_SUCCESS.
    if (status != HWA_SUCCESS) {
        HwaFreeMemory(read, kFile, __LINE__);
        return status;
    }
    *bytes = read;
    return HWA_SUCCESS;
}

} // namespace

// Polls the control register until its state field reads ready. The other routines call it before
// starting a command and between data transfers. It returns HWA_TIMEOUT_ERROR when the polls run
// out, and a different code when the device is gone, so callers can tell a slow engine from a
// missing one.
HWA_STATUS _HwaFlswWaitForReady(HWA_ADAPTER_HANDLE handle, BOOLEAN* flag) {
    const HWA_FLASH_INFO* info = InfoOf(handle);
    if (info == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    for (u32 poll = 0; poll < kReadyPolls; poll++) {
        const u32 control = _HwaReadMacReg(handle, info->SwSequencingControlRegister);
        // All ones is no state of the engine: the device has stopped decoding (removed, its BAR moved,
        // powered down), and no amount of waiting brings it back.
        if (control == kDeviceGone) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                                "Flash control register reads 0x%X: the device does not respond\n",
                                (unsigned)control);
            return HWA_CANNOT_ACCESS_REGISTERS;
        }
        // The flag is refreshed on every poll, so the caller ends up with the value from the last
        // control word read, also after a timeout. It is TRUE only when HWA_FLSW_FLAG is set and
        // bit 29 is clear. An invalid handle, or a device gone at the first poll, leaves it
        // unwritten.
        if (flag != NULL) {
            *flag = (control & HWA_FLSW_FLAG) != 0 && (control & 0x20000000u) == 0 ? TRUE : FALSE;
        }
        if ((control & HWA_FLSW_STATE_MASK) == HWA_FLSW_STATE_READY) {
            return HWA_SUCCESS;
        }
        HwaDelayMicroseconds(1);
    }
    return HWA_TIMEOUT_ERROR;
}

// Starts one engine command. Opcode and address share a single register, so each is checked
// against its own mask first; a stray bit in one would otherwise change the other. The byte count
// must already be set, because this write is what starts the command.
HWA_STATUS _HwaFlswIssueCommand(HWA_ADAPTER_HANDLE handle, u32 opcode, u32 address) {
    const HWA_FLASH_INFO* info = InfoOf(handle);
    if (info == NULL || (address & ~HWA_FLSW_ADDRESS_MASK) != 0 || (opcode & ~HWA_FLSW_OPCODE_MASK) != 0) {
        return HWA_PARAMETER_INVALID;
    }
    (void)HwaWriteMacRegister32(handle, info->SwSequencingControlRegister, opcode | address);
    // The engine reports in the same register whether it took the command, so it is read back at
    // once. A refusal comes back as HWA_PARAMETER_INVALID, the same code as a bad argument; the
    // debug message tells the two apart.
    if ((_HwaReadMacReg(handle, info->SwSequencingControlRegister) & HWA_FLSW_ACCEPTED) == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Hardware rejected opcode=%x, addr=%x\n", (unsigned)opcode,
                            (unsigned)address);
        return HWA_PARAMETER_INVALID;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaFlswSetByteCount(HWA_ADAPTER_HANDLE handle, u32 count) {
    const HWA_FLASH_INFO* info = InfoOf(handle);
    if (info == NULL || count > HWA_FLSW_MAX_BYTE_COUNT) {
        return HWA_PARAMETER_INVALID;
    }
    (void)HwaWriteMacRegister32(handle, info->SwSequencingCountRegister, count);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaFlswReadFlash(HWA_ADAPTER_HANDLE handle, u32 offset, u32 width, u32* value) {
    const HWA_FLASH_INFO* info = InfoOf(handle);
    if (info == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 size = 0;
    (void)HwaGetFlashSize(handle, &size);
    // The sum is taken in 64 bits: offset 0xFFFFFFFF plus width 4 would wrap to 3 in 32 bits and
    // pass. Widths stop at 4 because the value travels through one 32-bit data register.
    if ((u64)offset + width > size || width >= 5 || value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The count and control registers are written only once the engine is idle, so an earlier
    // command is not disturbed.
    HWA_STATUS status = _HwaFlswWaitForReady(handle, NULL);
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = _HwaFlswSetByteCount(handle, width);
    if (status == HWA_SUCCESS) {
        status = _HwaFlswIssueCommand(handle, HWA_FLSW_OPCODE_READ, offset);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    (void)_HwaFlswWaitForReady(handle, NULL);
    return HwaReadMacRegister32(handle, info->SwSequencingDataRegister, value);
}

HWA_STATUS _HwaFlswWriteFlash(HWA_ADAPTER_HANDLE handle, u32 offset, u32 width, u32 value) {
    const HWA_FLASH_INFO* info = InfoOf(handle);
    if (info == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 size = 0;
    (void)HwaGetFlashSize(handle, &size);
    // Checked in 64 bits so that an offset near the top of the 32-bit range cannot wrap round to a
    // small sum.
    if ((u64)offset + width > size) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Trying to write beyond Flash Size");
        return HWA_PARAMETER_INVALID;
    }
    if (width >= 5) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = _HwaFlswWaitForReady(handle, NULL);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // From here on ownership is held. The steps below therefore chain on status instead of
    // returning early, so that every outcome reaches the release at the end.
    status = HwaAcquireFlashOwnership(handle, TRUE);
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = _HwaFlswSetByteCount(handle, width);
    if (status == HWA_SUCCESS) {
        status = _HwaFlswIssueCommand(handle, HWA_FLSW_OPCODE_WRITE, offset);
    }
    if (status == HWA_SUCCESS) {
        (void)_HwaFlswWaitForReady(handle, NULL);
        status = HwaWriteMacRegister32(handle, info->SwSequencingDataRegister, value);
    }
    // The data write only hands the value over. This last wait decides whether the write is
    // reported as done, and it runs while ownership is still held.
    if (status == HWA_SUCCESS) {
        status = _HwaFlswWaitForReady(handle, NULL);
    }
    (void)HwaReleaseFlashOwnership(handle);
    return status;
}

// A read refused before the data register is reached leaves wide at 0, so *value becomes 0 rather
// than staying as it was. Callers must look at the status to tell that from a real zero byte. With
// a NULL value the flash is still read and only the status is returned.
HWA_STATUS _HwaFlswReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    u32 wide = 0;
    const HWA_STATUS status = _HwaFlswReadFlash(handle, offset, 1, &wide);
    if (value != NULL) {
        *value = (u8)wide;
    }
    return status;
}

// Works like the 8-bit read, but the bounds check covers two bytes, so the last offset accepted is
// the flash size minus 2. The offset is not checked for alignment.
HWA_STATUS _HwaFlswReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    u32 wide = 0;
    const HWA_STATUS status = _HwaFlswReadFlash(handle, offset, 2, &wide);
    if (value != NULL) {
        *value = (u16)wide;
    }
    return status;
}

// Hands the caller's pointer straight through, so a NULL value is refused before the engine is
// touched, unlike in the two narrower reads.
HWA_STATUS _HwaFlswReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    return _HwaFlswReadFlash(handle, offset, 4, value);
}

// The value is widened with zeros, and the byte count of 1 limits the command to a single byte.
HWA_STATUS _HwaFlswWriteFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value) {
    return _HwaFlswWriteFlash(handle, offset, 1, value);
}

HWA_STATUS _HwaFlswWriteFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    return _HwaFlswWriteFlash(handle, offset, 2, value);
}

HWA_STATUS _HwaFlswWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    return _HwaFlswWriteFlash(handle, offset, 4, value);
}

// Does nothing and succeeds whatever the handle is. The write and erase routines here take flash
// ownership themselves around their work, so they do not depend on this call.
HWA_STATUS _HwaFlswFlashWriteEnable(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaFlswFlashWriteDisable(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_SUCCESS;
}

// Erases every sector that the region touches, including the parts of the first and last sector
// outside it. Callers that need those neighbouring bytes must save them first, as
// _HwaFlswWriteFlashRegion does.
HWA_STATUS HwaFlswEraseFlashRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 size) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering HwaFlswEraseFlashRegion\n");
    if (InfoOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Held in 64 bits so that the mask built from it keeps the upper half of the rounded end. The
    // masking works only for a power of two.
    const u64 sector = HWA_FLSW_SECTOR_BYTES;
    const u64 start = offset & ~(sector - 1);
    // Every sector the region touches, also when the offset is not sector-aligned.
    const u64 end = ((u64)offset + size + sector - 1) & ~(sector - 1);
    u32 flashSize = 0;
    (void)HwaGetFlashSize(handle, &flashSize);
    // The rounded end is tested, not the raw one, and before any command is issued, so a refused
    // region leaves the flash untouched.
    if (end > flashSize) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                            "Region offset: %08x + Region Size: %08x exceeded FlashSize: %08x\n",
                            (unsigned)offset, (unsigned)size, (unsigned)flashSize);
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = _HwaFlswWaitForReady(handle, NULL);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash not ready!\n");
        return status;
    }
    // Chunks count from start, not from multiples of 0x4000. For start 0x3000 and end 0x9000 they
    // are 0x3000 to 0x7000 and 0x7000 to 0x9000, with one pause between them.
    for (u64 chunk = start; chunk < end && status == HWA_SUCCESS; chunk += kEraseChunkBytes) {
        status = HwaAcquireFlashOwnership(handle, TRUE);
        if (status != HWA_SUCCESS) {
            break;
        }
        const u64 chunkEnd = chunk + kEraseChunkBytes < end ? chunk + kEraseChunkBytes : end;
        for (u64 address = chunk; address < chunkEnd; address += sector) {
            status = _HwaFlswIssueCommand(handle, HWA_FLSW_OPCODE_ERASE_SECTOR, (u32)address);
            // This break leaves only the sector loop, so ownership is still released below; the
            // status test in the outer loop then ends the erase. Sectors already erased stay
            // erased.
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Cannot erase sector %08x\n", (unsigned)address);
                break;
            }
            status = _HwaFlswWaitForReady(handle, NULL);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Sector erase timed out for sector %08x\n",
                                    (unsigned)address);
                break;
            }
        }
        (void)HwaReleaseFlashOwnership(handle);
        // The pause comes after the release, so ownership is not held during it, and it is skipped
        // after the last chunk.
        if (status == HWA_SUCCESS && chunkEnd < end) {
            HwaDelayMilliseconds(kEraseChunkPauseMs);
        }
    }
    // Cycles sent to a device that stopped answering erased nothing.
    return status == HWA_SUCCESS ? _HwaDeviceAnswers(handle) : status;
}

// Reads whole dwords in bursts: one count and one command, then one data register read per dword.
// A length of 0 succeeds without calling progress. After a failure the buffer may be partly
// filled.
HWA_STATUS _HwaFlswReadFlashData(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length, u32* buffer,
                                 HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _HwaFlswReadFlashData\n");
    const HWA_FLASH_INFO* info = InfoOf(handle);
    if (info == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 size = 0;
    HWA_STATUS status = HwaGetFlashSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (buffer == NULL || length % 4 != 0 || (u64)offset + length > size) {
        return HWA_PARAMETER_INVALID;
    }
    status = _HwaFlswWaitForReady(handle, NULL);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash not ready!\n");
        return status;
    }
    const u32 total = length / 4;
    u32 remaining = total;
    u32 address = offset;
    u32 index = 0;
    while (remaining > 0 && status == HWA_SUCCESS) {
        // For a length of 8192 there are 2048 dwords, read in bursts of 1023, 1023 and 2. The
        // second command starts at offset + 4092, and progress reports 49, 99 and 100.
        const u32 burst = remaining < kReadBurstDwords ? remaining : kReadBurstDwords;
        status = _HwaFlswSetByteCount(handle, 4 * burst);
        if (status == HWA_SUCCESS) {
            status = _HwaFlswIssueCommand(handle, HWA_FLSW_OPCODE_READ, address);
        }
        for (u32 i = 0; i < burst && status == HWA_SUCCESS; i++) {
            // Each dword needs its own wait, since the data register holds valid data only once
            // the engine is ready again. The counters move only after a good wait, so progress
            // does not count a dword that never arrived.
            status = _HwaFlswWaitForReady(handle, NULL);
            if (status == HWA_SUCCESS) {
                status = HwaReadMacRegister32(handle, info->SwSequencingDataRegister, &buffer[index]);
                index++;
                address += 4;
                remaining--;
            }
        }
        Report(progress, total, remaining);
    }
    return status;
}

HWA_STATUS _HwaFlswReadFlashImage(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length,
                                  HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Entering _HwaFlswReadFlashImage\n");
    if (length == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    (void)HwaGetFlashSize(handle, &size);
    // A NULL or too small buffer is how a caller asks for the size: *length receives the flash
    // size and the result is HWA_NOT_ENOUGH_SPACE, after which the caller can allocate and call
    // again.
    if (buffer != NULL && *length >= size) {
        return _HwaFlswReadFlashData(handle, 0, *length, static_cast<u32*>(buffer), progress);
    }
    *length = size;
    return HWA_NOT_ENOUGH_SPACE;
}

// Programs bytes without erasing anything; _HwaFlswWriteFlashRegion erases the sectors before it
// calls this. Whole dwords go out in bursts, and the one to three bytes left over are written
// singly. A failure partway leaves the earlier bursts in the flash.
HWA_STATUS _HwaFlswWriteFlashData(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length, u8* data,
                                  HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _HwaFlswWriteFlashData\n");
    const HWA_FLASH_INFO* info = InfoOf(handle);
    if (info == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 size = 0;
    HWA_STATUS status = HwaGetFlashSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (data == NULL || (u64)offset + length > size) {
        return HWA_PARAMETER_INVALID;
    }
    status = _HwaFlswWaitForReady(handle, NULL);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash not ready!\n");
        return status;
    }
    const u32 total = length / 4;
    u32 remaining = total;
    u32 address = offset;
    u32 index = 0;
    while (remaining > 0 && status == HWA_SUCCESS) {
        const u32 burst = remaining < kWriteBurstDwords ? remaining : kWriteBurstDwords;
        status = _HwaFlswSetByteCount(handle, 4 * burst);
        if (status == HWA_SUCCESS) {
            status = _HwaFlswIssueCommand(handle, HWA_FLSW_OPCODE_WRITE, address);
        }
        if (status != HWA_SUCCESS) {
            break;
        }
        (void)_HwaFlswWaitForReady(handle, NULL);
        // Ownership is taken for each burst and released after it, also when a dword fails,
        // because the inner loop ends through status and not through a return.
        status = HwaAcquireFlashOwnership(handle, TRUE);
        if (status != HWA_SUCCESS) {
            break;
        }
        for (u32 i = 0; i < burst && status == HWA_SUCCESS; i++) {
            const u8* b = data + 4 * index;
            // Built byte by byte, lowest address in the lowest bits, so the result does not depend
            // on host byte order or on the alignment of data. Bytes 11 22 33 44 (hex) become
            // 0x44332211.
            const u32 dword = (u32)b[0] | ((u32)b[1] << 8) | ((u32)b[2] << 16) | ((u32)b[3] << 24);
            (void)HwaWriteMacRegister32(handle, info->SwSequencingDataRegister, dword);
            status = _HwaFlswWaitForReady(handle, NULL);
            if (status == HWA_SUCCESS) {
                index++;
                address += 4;
                remaining--;
            }
        }
        (void)HwaReleaseFlashOwnership(handle);
        Report(progress, total, remaining);
    }
    if (status == HWA_SUCCESS && length % 4 != 0) {
        // With a length of 10, total is 2 and the loop writes bytes 8 and 9. A full dword here
        // would read past the end of data and program flash beyond the requested range.
        for (u32 i = 4 * total; i < length && status == HWA_SUCCESS; i++) {
            status = HwaWriteFlash8(handle, offset + i, data[i]);
        }
        if (progress != NULL) {
            progress(100);
        }
    }
    return status;
}

HWA_STATUS _HwaFlswWriteFlashRegion(HWA_ADAPTER_HANDLE handle, u8* data, u32 length, u32 offset,
                                    HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _HwaFlswWriteFlashRegion\n");
    u32 size = 0;
    HWA_STATUS status = HwaGetFlashSize(handle, &size);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH, "Flash size cannot be defined\n");
        return status;
    }
    if (data == NULL || length == 0 || (u64)offset + length > size) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH, "Flash image doesn't fit flash device\n");
        return HWA_FLASH_IMAGE_BAD;
    }
    // The erase takes whole sectors: what they hold is read first, and the region's bytes are written
    // back with what lies before and after it, so a region that is not sector-aligned costs its neighbours
    // nothing. An erase or program that fails puts the sectors back as they were: a refused step leaves
    // the flash as before, never sectors half erased that a retry would read as the neighbours' bytes.
    const u32 start = offset & ~(HWA_FLSW_SECTOR_BYTES - 1);
    // Rounded up in 64 bits, as a region ending near 4 GiB would wrap to a small number in 32.
    const u64 rounded = ((u64)offset + length + HWA_FLSW_SECTOR_BYTES - 1) & ~(u64)(HWA_FLSW_SECTOR_BYTES - 1);
    // If the flash does not end on a sector boundary, the end is cut to its size. The region still
    // fits, because offset + length was checked against that size above.
    const u32 end = rounded < size ? (u32)rounded : size;
    u8* original = NULL;
    u8* merged = NULL;
    status = ReadSectors(handle, start, end, &original);
    if (status == HWA_SUCCESS) {
        // Both buffers are obtained before the erase, so running out of memory leaves the flash
        // unchanged.
        merged = static_cast<u8*>(HwaAllocateMemory(end - start, kFile, __LINE__));
        status = merged != NULL ? HWA_SUCCESS : HWA_RESOURCE_ALLOCATION_FAILED;
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH, "Flash region cannot be erased\n");
        HwaFreeMemory(original, kFile, __LINE__);
        return status;
    }
    std::memcpy(merged, original, end - start);
    // If sectors were 0x1000 bytes, offset 0x1010 and length 0x20 would give start 0x1000. The new
    // data would then cover merged bytes 0x10 to 0x2F, and the rest would keep the original
    // contents.
    std::memcpy(merged + (offset - start), data, length);
    status = HwaEraseFlashRegion(handle, start, end - start);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH, "Flash region cannot be erased\n");
    } else {
        // Progress is measured over the whole sector span, which can be larger than the length the
        // caller passed.
        status = _HwaFlswWriteFlashData(handle, start, end - start, merged, progress);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH, "Flash region cannot be written\n");
        }
    }
    // The old contents are written back only if the second erase succeeds. No progress is passed,
    // so the caller's percentage does not start over. The status keeps the first failure even when
    // the sectors are restored, so the caller still learns that the new data is not in place.
    if (status != HWA_SUCCESS && (HwaEraseFlashRegion(handle, start, end - start) != HWA_SUCCESS ||
                                  _HwaFlswWriteFlashData(handle, start, end - start, original, NULL) != HWA_SUCCESS)) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH,
                            "Flash sectors 0x%x-0x%x could not be put back\n", (unsigned)start, (unsigned)end);
    }
    HwaFreeMemory(original, kFile, __LINE__);
    HwaFreeMemory(merged, kFile, __LINE__);
    // Cycles sent to a device that stopped answering wrote nothing.
    return status == HWA_SUCCESS ? _HwaDeviceAnswers(handle) : status;
}
