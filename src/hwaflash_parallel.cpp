// Parallel flash programming and erase through the adapter's byte operations: the JEDEC byte program,
// the page write, the controller maker's program-setup/verify command set, the two chip erases and
// the blank test.
#include "device_api.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"

namespace {

// Programs, erases and checks parallel flash parts with single-byte reads and writes, using a
// different command sequence for each of three sets of flash ids. Each writer reads back what it
// programmed and reports success only when the part holds the image. The writers do not enable
// flash writes themselves, so a caller such as _HwaGenericWriteFlashImageEx does that around them,
// while the two chip erases enable and disable writes on their own. _HwaParallelFlashEraseImage
// leaves a blank chip alone and otherwise picks one of those erases by id.
const char kFile[] = "hwaflash_parallel.cpp";

// JEDEC manufacturer code of the controller maker's own parallel parts (as in the size table).
constexpr u16 kMakerManufacturerCode = 0x6E;

constexpr u32 kUnlock1 = 0x5555;
constexpr u32 kUnlock2 = 0x2AAA;
constexpr u8 kToggleBit = 0x40;
constexpr u32 kTogglePolls = 1000;
// Also bounds the runs of 0xFF that the JEDEC writer checks in one go, so a progress step is never
// jumped over.
constexpr u32 kProgressStep = 0x400;

// The manufacturer code is the high byte and the device code the low one, so the last two entries
// come to 0x6EB4 and 0x6EBD.
const u16 kOrvaneIds[] = {0x012A, 0x2002, 0x31B4, 0x31B8, 0x31B9, 0x31BD, (kMakerManufacturerCode << 8) | 0xB4,
                          (kMakerManufacturerCode << 8) | 0xBD};
const u16 kAtmelPageIds[] = {0x1F35, 0x1FBA, 0x1FDC, 0xBF3D};
const u16 kJedecByteIds[] = {0x1F03, 0x1F05, 0x1F07, 0x1F13, 0x1F17, 0x1F3D,
                             0x2027, 0xBFB4, 0xBFD4, 0xBFD5, 0xBFD6, 0xBFD7};

template <unsigned N> BOOLEAN InSet(const u16 (&ids)[N], u16 id) {
    for (u16 member : ids) {
        if (member == id) {
            return TRUE;
        }
    }
    return FALSE;
}

u16 FlashIdOf(HWA_ADAPTER_HANDLE handle) {
    return _HwaHandleToAdapterStructure(handle)->FlashInfo.FlashId;
}

u32 FlashSizeOf(HWA_ADAPTER_HANDLE handle) {
    return _HwaHandleToAdapterStructure(handle)->FlashInfo.FlashSize;
}

u8 ReadByte(HWA_ADAPTER_HANDLE handle, u32 offset) {
    u8 value = 0xFF;
    (void)HwaReadFlash8(handle, offset, &value);
    return value;
}

// The first offset of [from, to) whose byte ReadByte gives as anything but 0xFF (to when all are erased),
// and that byte in *value. Through the mapped window the run is read without a check of the device around
// every byte: ReadByte gives a byte as 0xFF whether it is erased or the device stopped answering.
u32 FirstNotErased(HWA_ADAPTER_HANDLE handle, u32 from, u32 to, u8* value) {
    *value = 0xFF;
    if (_HwaHandleToAdapterStructure(handle)->Functions.ReadFlash8 == _HwaMemReadFlash8) {
        u32 at = to;
        // If the bulk search fails, the byte loop below starts over at the beginning of the range
        // and uses nothing the search found.
        if (_HwaMemFindFlashByteNotErased(handle, from, to, &at, value) == HWA_SUCCESS) {
            return at;
        }
    }
    for (u32 offset = from; offset < to; offset++) {
        *value = ReadByte(handle, offset);
        if (*value != 0xFF) {
            return offset;
        }
    }
    return to;
}

// The two key writes and the command must reach the part in this order with no other write between
// them, as the JEDEC sequence requires.
void Unlock(HWA_ADAPTER_HANDLE handle, u8 command) {
    (void)HwaWriteFlash8(handle, kUnlock1, 0xAA);
    (void)HwaWriteFlash8(handle, kUnlock2, 0x55);
    (void)HwaWriteFlash8(handle, kUnlock1, command);
}

// An id added to kAtmelPageIds gets 128 bytes unless it is given a case here.
u32 AtmelPageBytes(u16 id) {
    if (id == 0x1FBA) {
        return 256;
    }
    return id == 0x1FDC ? 64 : 128;
}

} // namespace

BOOLEAN _HwaIsOrvaneParallelFlash(u16 id) {
    return InSet(kOrvaneIds, id);
}

BOOLEAN _HwaIsAtmelPageParallelFlash(u16 id) {
    return InSet(kAtmelPageIds, id);
}

BOOLEAN _HwaIsJedecByteParallelFlash(u16 id) {
    return InSet(kJedecByteIds, id);
}

HWA_STATUS _HwaParallelFlashPollToggleBit(HWA_ADAPTER_HANDLE handle) {
    for (u32 poll = 0; poll < kTogglePolls; poll++) {
        const u8 first = ReadByte(handle, 0);
        const u8 second = ReadByte(handle, 0);
        // While the part is busy, bit 6 flips from one read to the next, so two equal reads mean
        // the cycle is over: 0x40 then 0x00 is busy, 0x40 twice is done.
        if (((first ^ second) & kToggleBit) == 0) {
            return HWA_SUCCESS;
        }
        HwaDelayMicroseconds(10);
    }
    return HWA_FLASH_WRITE_FAILED;
}

HWA_STATUS _HwaJedecParallelFlashWriteImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                            HWA_PROGRESS_CALLBACK progress) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    for (u32 j = 0; j < length && status == HWA_SUCCESS; j++) {
        if (progress != NULL && j % kProgressStep == 0) {
            progress((u64)j * 100 / length);
        }
        if (image[j] == 0xFF) {
            // The erased value needs no program cycle, but no program cycle can bring it back either:
            // a byte the part does not already hold as 0xFF is a byte the image did not get. The run of
            // erased bytes up to the next progress step is checked at once.
            u32 run = j + 1;
            while (run < length && image[run] == 0xFF && run % kProgressStep != 0) {
                run++;
            }
            u8 value = 0xFF;
            if (FirstNotErased(handle, j, run, &value) != run) {
                status = HWA_FLASH_WRITE_FAILED;
            }
            // The loop's own increment then lands on run. Erased bytes from 0x3F0 to 0x4FF, for
            // example, are taken as 0x3F0 to 0x3FF first, and the next round starts at 0x400 and
            // reports progress.
            j = run - 1;
            continue;
        }
        Unlock(handle, 0xA0);
        (void)HwaWriteFlash8(handle, j, image[j]);
        HwaDelayMicroseconds(50);
        // The outcome of the polling is not kept: whether the part settled or the retries ran out,
        // the read-back below decides.
        for (u32 retry = 0; retry < 200 && _HwaParallelFlashPollToggleBit(handle) == HWA_FLASH_WRITE_FAILED;
             retry++) {
            HwaDelayMicroseconds(50);
        }
        // Failure is assumed until the byte reads back as the image has it; the read is repeated
        // up to 25 times, but the byte is not programmed again.
        status = HWA_FLASH_WRITE_FAILED;
        for (u32 attempt = 0; attempt < 25; attempt++) {
            if (ReadByte(handle, j) == image[j]) {
                status = HWA_SUCCESS;
                break;
            }
            HwaDelayMicroseconds(50);
        }
    }
    if (status == HWA_SUCCESS && progress != NULL) {
        progress(100);
    }
    (void)ReadByte(handle, 0);
    return status;
}

HWA_STATUS _HwaOrvaneParallelFlashWriteImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                             HWA_PROGRESS_CALLBACK progress) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    for (u32 j = 0; j < length; j++) {
        if (progress != NULL && j % kProgressStep == 0) {
            progress((u64)j * 100 / length);
        }
        BOOLEAN written = FALSE;
        // Each round programs the same byte again, up to 25 times. Bytes of 0xFF go through the
        // same cycle here, unlike in the JEDEC writer.
        for (u32 attempt = 0; attempt < 25 && !written; attempt++) {
            (void)HwaWriteFlash8(handle, 0, 0x40); // program set-up
            (void)HwaWriteFlash8(handle, j, image[j]);
            HwaDelayMicroseconds(20);
            (void)HwaWriteFlash8(handle, 0, 0xC0); // program verify
            HwaDelayMicroseconds(10);
            written = ReadByte(handle, j) == image[j];
        }
        if (!written) {
            return HWA_FLASH_WRITE_FAILED;
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaAtmelParallelFlashWriteImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                            HWA_PROGRESS_CALLBACK progress) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 unused = 0;
    (void)HwaGetFlashSize(handle, &unused);
    const u32 page = AtmelPageBytes(FlashIdOf(handle));
    for (u32 t = 0; t < length; t += page) {
        if (progress != NULL && t % kProgressStep == 0) {
            progress((u64)t * 100 / length);
        }
        // Worked out in 64 bits so that the comparison cannot wrap. With 128-byte pages and a
        // length of 300, the last page starts at 256 and ends before 300.
        const u32 end = (u64)t + page < length ? t + page : length;
        Unlock(handle, 0xA0);
        HwaDelayMicroseconds(10);
        // The page is loaded without a pause or a read in between, as the part starts its own
        // write cycle once the bytes stop coming.
        for (u32 j = t; j < end; j++) {
            (void)HwaWriteFlash8(handle, j, image[j]);
        }
        HwaDelayMicroseconds(50);
        for (u32 poll = 0; poll < 100 && _HwaParallelFlashPollToggleBit(handle) != HWA_SUCCESS; poll++) {
        }
        BOOLEAN verified = FALSE;
        // A mismatch causes another read of the page, not another write, and after ten passes the
        // image write fails.
        for (u32 pass = 0; pass < 10 && !verified; pass++) {
            verified = TRUE;
            for (u32 j = t; j < end; j++) {
                if (ReadByte(handle, j) != image[j]) {
                    verified = FALSE;
                    break;
                }
            }
        }
        if (!verified) {
            return HWA_FLASH_WRITE_FAILED;
        }
    }
    return HWA_SUCCESS;
}

BOOLEAN _HwaIsFlashNotBlank(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        // An invalid handle counts as not blank, so it never passes for an erased part.
        return TRUE;
    }
    const u32 size = FlashSizeOf(handle);
    u8 value = 0xFF;
    return FirstNotErased(handle, 0, size, &value) != size ? TRUE : FALSE;
}

HWA_STATUS _HwaOrvaneParallelFlashEraseChip(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 size = FlashSizeOf(handle);
    (void)HwaflashWriteEnable(handle);
    HWA_STATUS status = HWA_IO_FAILURE;
    // Each round erases the whole chip and then verifies from offset 0 again; one byte that is not
    // 0xFF ends the check and brings on the next round.
    for (u32 attempt = 0; attempt < 10; attempt++) {
        (void)HwaWriteFlash8(handle, 0, 0x20); // erase set-up
        (void)HwaWriteFlash8(handle, 0, 0x20); // erase confirm
        HwaDelayMilliseconds(20);
        status = HWA_SUCCESS;
        for (u32 offset = 0; offset < size; offset++) {
            (void)HwaWriteFlash8(handle, offset, 0xA0); // erase verify
            HwaDelayMicroseconds(10);
            if (ReadByte(handle, offset) != 0xFF) {
                status = HWA_IO_FAILURE;
                break;
            }
        }
        if (status == HWA_SUCCESS) {
            break;
        }
    }
    (void)HwaflashWriteDisable(handle);
    return status;
}

HWA_STATUS _HwaJedecParallelFlashEraseChip(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)HwaflashWriteEnable(handle);
    // Chip erase takes two full unlock sequences, 0x80 to set it up and 0x10 to start it, six
    // writes in all.
    Unlock(handle, 0x80);
    Unlock(handle, 0x10);
    BOOLEAN ready = FALSE;
    for (u32 poll = 0; poll < 100000 && !ready; poll++) {
        HwaDelayMicroseconds(50);
        ready = _HwaParallelFlashPollToggleBit(handle) == HWA_SUCCESS;
    }
    (void)HwaflashWriteDisable(handle);
    if (!ready) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash polling didnt work. Checking flash manually\n");
    }
    // The toggle bit tells that the part ended a cycle, not that it erased anything: the bytes are
    // checked either way.
    const u32 size = FlashSizeOf(handle);
    u8 value = 0xFF;
    const u32 offset = FirstNotErased(handle, 0, size, &value);
    if (offset != size) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Byte %d did not erase. Contains: %02x\n", (int)offset, (unsigned)value);
        return HWA_FLASH_WRITE_FAILED;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaParallelFlashEraseImage(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The blank test stops at the first programmed byte it finds, so it reads the full chip only
    // when that saves an erase.
    if (!_HwaIsFlashNotBlank(handle)) {
        return HWA_SUCCESS;
    }
    if (_HwaIsOrvaneParallelFlash(FlashIdOf(handle))) {
        return _HwaOrvaneParallelFlashEraseChip(handle);
    }
    return _HwaJedecParallelFlashEraseChip(handle);
}
