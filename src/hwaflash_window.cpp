// The mapped flash window: byte, word and dword accessors, their variants that take flash ownership,
// bulk reads (with a bit-banged tail beyond the window) and verify; the base-driver accessors.
#include <cstring>

#include "device_api.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwapcicfg.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "winlibraryos_i.h"

namespace {

// Passed with __LINE__ to the handle check, so that a refused handle is reported with the place
// that used it.
const char kFile[] = "hwaflash_window.cpp";

// Bytes read under one hold of ownership. Loops pause where i % 0x1000 is 0 and i is not 0, so the
// first pause comes before byte 4096, not before byte 0.
constexpr u32 kOwnershipBytes = 0x1000;
// Erased bytes read through the window between two checks that the device still answers.
constexpr u32 kErasedRunBytes = 0x100;
// Counts dwords, not bytes: the dword loop keeps ownership for 0x1000 * 4 = 0x4000 bytes between
// pauses, four times the span of the byte loops.
constexpr u32 kOwnershipDwords = 0x1000;
constexpr u32 kOwnershipPauseMs = 5;
// Bytes compared between two progress calls of the verify; independent of the ownership pauses,
// which come every 0x1000 bytes.
constexpr u32 kVerifyProgressStep = 1000;
// Request kind of the base-driver flash and register accesses.
constexpr u32 kBaseDriverRequestKind = 9;

// Gives a pointer into the adapter structure itself, not a copy, so callers see the current window
// pointer and ownership flags. NULL means the handle was refused, and callers have to test for it
// before reading a field.
HWA_FLASH_INFO* InfoOf(HWA_ADAPTER_HANDLE handle) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return NULL;
    }
    return &_HwaHandleToAdapterStructure(handle)->FlashInfo;
}

// Drops the status of the size query. If the query fails without storing a size, 0 is returned,
// and Beyond then refuses an access of one byte or more.
u32 FlashSizeOf(HWA_ADAPTER_HANDLE handle) {
    u32 size = 0;
    (void)HwaGetFlashSize(handle, &size);
    return size;
}

// The sum is made in 64 bits because a 32-bit one could wrap: offset 0xFFFFFFFC with width 4 would
// give 0 and pass. An access that ends exactly at size is allowed.
BOOLEAN Beyond(u32 offset, u32 width, u32 size) {
    return (u64)offset + width > size;
}

// Checks shared by the window reads: handle, output, window, bounds, alignment. 0 lets the read go on.
HWA_STATUS CheckWindowRead(HWA_ADAPTER_HANDLE handle, u32 offset, u32 width, const void* out, u8** address) {
    const HWA_FLASH_INFO* info = InfoOf(handle);
    if (info == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // 'out' is only tested for NULL here; nothing is stored through it. The order matters, since
    // info may be read only after the handle test above.
    if (out == NULL || info->MappedWindow == NULL || Beyond(offset, width, FlashSizeOf(handle))) {
        return HWA_PARAMETER_INVALID;
    }
    // A dword has to start on a multiple of 4. A word may start at offset 1, because bytes 1 and 2
    // lie in the same dword, but not at offset 3, where it would cross into the next one.
    if ((width == 4 && offset % 4 != 0) || (width == 2 && (offset & 3) == 3)) {
        return HWA_FLASH_INDEX_BAD;
    }
    *address = static_cast<u8*>(info->MappedWindow) + offset;
    return HWA_SUCCESS;
}

// One window read of `width` bytes. A value of all ones is erased flash only while the device still answers
// afterwards; one that stopped answering reads all ones everywhere, and its ones are no data.
template <typename T, T (*Read)(void*)> HWA_STATUS AnsweredWindowRead(HWA_ADAPTER_HANDLE handle, u32 offset, T* value) {
    // T sets the width that is checked and Read does the access, so the two have to match. *value
    // is written only on success; after an error the caller's variable is unchanged.
    u8* address = NULL;
    HWA_STATUS status = CheckWindowRead(handle, offset, sizeof(T), value, &address);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Asked before the window is touched, so a device already known not to answer costs no window
    // read.
    status = _HwaDeviceAnswers(handle);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const T read = Read(address);
    // The cast back to T is needed: for u8 and u16, ~T{0} is promoted to int and gives -1, which
    // would never equal a read value of 0xFF or 0xFFFF.
    if (read == static_cast<T>(~T{0})) {
        status = _HwaDeviceAnswers(handle);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    *value = read;
    return HWA_SUCCESS;
}

// Write counterpart of CheckWindowRead. The write accessors return this status, so their result
// tells whether the handle, the window and the bounds were accepted; the outcome of the memory
// write itself is dropped.
HWA_STATUS CheckWindowWrite(HWA_ADAPTER_HANDLE handle, u32 offset, u32 width, u8** address) {
    const HWA_FLASH_INFO* info = InfoOf(handle);
    if (info == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (info->MappedWindow == NULL || Beyond(offset, width, FlashSizeOf(handle))) {
        return HWA_PARAMETER_INVALID;
    }
    // Runs after the checks and right before the caller's store, so each accepted write is
    // preceded by a 2 microsecond wait while a refused one returns at once.
    HwaDelayMicroseconds(2);
    *address = static_cast<u8*>(info->MappedWindow) + offset;
    return HWA_SUCCESS;
}

// Runs 'access' under flash ownership, taken for it unless the caller already holds it.
template <typename F> HWA_STATUS WithOwnership(HWA_ADAPTER_HANDLE handle, BOOLEAN write, F access) {
    const HWA_FLASH_INFO* info = InfoOf(handle);
    if (info == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Read once, before the acquire, and kept in a local: the release below has to depend on who
    // held ownership at entry, whatever the acquire does to these fields. Read and write ownership
    // have separate flags.
    const BOOLEAN held = write ? info->WriteOwnershipHeld == 1 : info->ReadOwnershipHeld == 1;
    if (!held) {
        const HWA_STATUS acquired = HwaAcquireFlashOwnership(handle, write);
        if (acquired != HWA_SUCCESS) {
            return acquired;
        }
    }
    // The status of 'access' is what the caller gets. Ownership is given back after a failed
    // access too, but only if it was taken here, so an outer holder keeps its own.
    const HWA_STATUS status = access();
    if (!held) {
        (void)HwaReleaseFlashOwnership(handle);
    }
    return status;
}

// The checks of the base-driver accessors; *moved is the offset in the base driver's view.
HWA_STATUS CheckBaseDriverAccess(HWA_ADAPTER_HANDLE handle, u32 offset, u32 width, u32* moved) {
    // Needs no mapped window, unlike the window checks, and passes on a failed size query instead
    // of treating the size as 0.
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 size = 0;
    const HWA_STATUS status = HwaGetFlashSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Bounds and alignment are tested on the caller's offset, before the base is added, because
    // the size describes the flash as the caller sees it.
    if (Beyond(offset, width, size)) {
        return HWA_PARAMETER_INVALID;
    }
    if ((width == 4 && offset % 4 != 0) || (width == 2 && (offset & 3) == 3)) {
        return HWA_FLASH_INDEX_BAD;
    }
    // Added to the offset for the driver: with a base of 0x1000, offset 0x20 becomes 0x1020. If
    // the query stores nothing, the base stays 0 and the offset goes through unchanged.
    u32 base = 0;
    (void)HwaGetBaseDriverFlashOffset(handle, &base);
    *moved = offset + base;
    return HWA_SUCCESS;
}

// 'value' is handed on without a NULL test and has to point to at least 'width' bytes.
HWA_STATUS BaseDriverRead(HWA_ADAPTER_HANDLE handle, u32 offset, void* value, u32 width) {
    u32 moved = 0;
    const HWA_STATUS status = CheckBaseDriverAccess(handle, offset, width, &moved);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return _HwaBaseDriverReadFlashEx(handle, kBaseDriverRequestKind, moved, 0, value, width);
}

HWA_STATUS BaseDriverWrite(HWA_ADAPTER_HANDLE handle, u32 offset, const void* value, u32 width) {
    u32 moved = 0;
    const HWA_STATUS status = CheckBaseDriverAccess(handle, offset, width, &moved);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The argument order differs from the read call: here two zeros come before the moved offset,
    // there one zero follows it.
    return _HwaBaseDriverWriteFlash(handle, kBaseDriverRequestKind, 0, 0, moved, value, width);
}

// Gives ownership back for a pause and takes it again; the acquire's status.
HWA_STATUS PauseOwnership(HWA_ADAPTER_HANDLE handle) {
    (void)HwaReleaseFlashOwnership(handle);
    // Ownership is free during this wait, so another claimant can take it. When the acquire after
    // it fails, the caller no longer owns the flash and has to stop reading.
    HwaDelayMilliseconds(kOwnershipPauseMs);
    return HwaAcquireFlashOwnership(handle, FALSE);
}

} // namespace

// ---- window accessors ------------------------------------------------------------------------------------

HWA_STATUS _HwaMemReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    return AnsweredWindowRead<u32, HwaReadMemory32>(handle, offset, value);
}

HWA_STATUS _HwaMemReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    return AnsweredWindowRead<u16, HwaReadMemory16>(handle, offset, value);
}

HWA_STATUS _HwaMemReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    return AnsweredWindowRead<u8, HwaReadMemory8>(handle, offset, value);
}

// Scans the half-open range [from, to) for the first byte that is not all ones. *at == to with
// success means that none was found, and *value is then left untouched.
HWA_STATUS _HwaMemFindFlashByteNotErased(HWA_ADAPTER_HANDLE handle, u32 from, u32 to, u32* at, u8* value) {
    u8* window = NULL;
    if (at == NULL || value == NULL || from > to) {
        return HWA_PARAMETER_INVALID;
    }
    *at = to;
    // An empty range needs neither a window nor a device access; only the handle is judged.
    if (from == to) {
        return InfoOf(handle) != NULL ? HWA_SUCCESS : HWA_ADAPTER_HANDLE_INVALID;
    }
    // The whole range is checked at once, so the loop can step the window pointer along with the
    // offset without checking each byte. 'value' serves only as the output pointer to be tested.
    HWA_STATUS status = CheckWindowRead(handle, from, to - from, value, &window);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u32 erasedSinceAsked = 0;
    for (u32 offset = from; offset < to; offset++, window++) {
        const u8 read = HwaReadMemory8(window);
        // A byte with any zero bit ends the scan only if the device answers after the read.
        // Otherwise the scan moves on to the next byte.
        if (read != HWA_PCI_NO_ANSWER_BYTE) {
            // Data only from a device that answers; one that does not gives the byte as erased.
            erasedSinceAsked = 0;
            if (_HwaDeviceAnswers(handle) == HWA_SUCCESS) {
                *at = offset;
                *value = read;
                return HWA_SUCCESS;
            }
            continue;
        }
        // Asking once per 0x100 erased bytes rather than per byte keeps long erased runs cheap.
        // The answer does not alter the scan.
        if (++erasedSinceAsked == kErasedRunBytes) {
            (void)_HwaDeviceAnswers(handle);
            erasedSinceAsked = 0;
        }
    }
    // Covers the rest of a run shorter than 0x100: for 0x250 erased bytes the loop asks after
    // 0x100 and 0x200, and this asks for the last 0x50.
    if (erasedSinceAsked != 0) {
        (void)_HwaDeviceAnswers(handle);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaMemWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    u8* address = NULL;
    const HWA_STATUS status = CheckWindowWrite(handle, offset, 4, &address);
    if (status == HWA_SUCCESS) {
        (void)HwaWriteMemory32(address, value);
    }
    return status;
}

HWA_STATUS _HwaMemWriteFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    u8* address = NULL;
    const HWA_STATUS status = CheckWindowWrite(handle, offset, 2, &address);
    if (status == HWA_SUCCESS) {
        (void)HwaWriteMemory16(address, value);
    }
    return status;
}

HWA_STATUS _HwaMemWriteFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value) {
    u8* address = NULL;
    const HWA_STATUS status = CheckWindowWrite(handle, offset, 1, &address);
    if (status == HWA_SUCCESS) {
        (void)HwaWriteMemory8(address, value);
    }
    return status;
}

HWA_STATUS HwaMemReadFlash32WithSemaphore(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    // The lambda may capture by reference because WithOwnership runs it before returning.
    return WithOwnership(handle, FALSE, [&] { return _HwaMemReadFlash32(handle, offset, value); });
}

HWA_STATUS HwaMemReadFlash16WithSemaphore(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    return WithOwnership(handle, FALSE, [&] { return _HwaMemReadFlash16(handle, offset, value); });
}

HWA_STATUS HwaMemReadFlash8WithSemaphore(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    return WithOwnership(handle, FALSE, [&] { return _HwaMemReadFlash8(handle, offset, value); });
}

HWA_STATUS HwaMemWriteFlash32WithSemaphore(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    // TRUE looks at the write flag, so a caller that holds only read ownership still goes through
    // an acquire here.
    return WithOwnership(handle, TRUE, [&] { return _HwaMemWriteFlash32(handle, offset, value); });
}

HWA_STATUS HwaMemWriteFlash16WithSemaphore(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    return WithOwnership(handle, TRUE, [&] { return _HwaMemWriteFlash16(handle, offset, value); });
}

HWA_STATUS HwaMemWriteFlash8WithSemaphore(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value) {
    return WithOwnership(handle, TRUE, [&] { return _HwaMemWriteFlash8(handle, offset, value); });
}

// ---- bulk reads and verify -----------------------------------------------------------------------------------

HWA_STATUS HwaMemReadFlashImageWithSemaphore(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length,
                                             HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Entering HwaMemReadFlashImageWithSemaphore\n");
    const HWA_FLASH_INFO* info = InfoOf(handle);
    if (info == NULL || info->MappedWindow == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash not mapped!");
        return HWA_PARAMETER_INVALID;
    }
    if (length == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 size = FlashSizeOf(handle);
    // Doubles as a size query: a NULL buffer or a short length returns HWA_NOT_ENOUGH_SPACE with
    // the needed size in *length.
    if (buffer == NULL || *length < size) {
        *length = size;
        return HWA_NOT_ENOUGH_SPACE;
    }
    // Lengths from the flash size up to the chip size are accepted. With size 0x80000 and chip
    // size 0x100000, a length of 0x100000 takes the first half from the window and the rest bit by
    // bit.
    if (*length > info->ChipSize) {
        *length = info->ChipSize;
        return HWA_PARAMETER_INVALID;
    }
    // Ownership is taken inside this call, not here.
    return HwaMemReadFlashData(handle, 0, *length, static_cast<u8*>(buffer), progress);
}

HWA_STATUS HwaMemReadFlashData(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length, u8* buffer,
                               HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Entering HwaMemReadFlashData\n");
    const HWA_FLASH_INFO* info = InfoOf(handle);
    if (info == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Invalid adapter handle!");
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Bounded by the chip size, not by the smaller size the window reaches, because the tail read
    // at the end can serve the difference.
    if ((u64)offset + length > info->ChipSize) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Trying to read beyond flash size!");
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    HWA_STATUS status = HwaGetFlashSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const u32 startPercent = length != 0 ? (u32)((u64)offset * 100 / length) : 0;
    if (info->MappedWindow == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash not mapped! Using bit-banging.");
        return _HwaSerialFlashReadImage(handle, length, buffer, offset, progress, (u8)startPercent);
    }
    const u64 requestedEnd = (u64)offset + length;
    // End of the part served by the window, or 0 if the request starts beyond it, which keeps the
    // loop from running. With size 0x80000, offset 0x7F000 and length 0x2000, the window gives
    // 0x1000 bytes and the tail another 0x1000.
    const u32 end = offset >= size ? 0 : (u32)(requestedEnd < size ? requestedEnd : size);
    // Taken and given back here without looking at the held flags, unlike in WithOwnership.
    status = HwaAcquireFlashOwnership(handle, FALSE);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The device is asked before the first byte and, once a piece held a byte of all ones, at the end of
    // the piece: a device that stopped answering reads all ones, which are then no data.
    status = offset < end ? _HwaDeviceAnswers(handle) : HWA_SUCCESS;
    BOOLEAN onesSinceAsked = FALSE;
    u32 i = 0;
    for (u32 address = offset; status == HWA_SUCCESS && address < end; address++, i++) {
        // i counts from the start of the request, so pauses follow the number of bytes read and
        // not the flash address.
        if (i % kOwnershipBytes == 0 && i != 0) {
            // Asked before ownership is let go, so the finished piece is confirmed first. The
            // break leads to the common release below, and the failed status skips the tail.
            if (onesSinceAsked && (status = _HwaDeviceAnswers(handle)) != HWA_SUCCESS) {
                break;
            }
            onesSinceAsked = FALSE;
            if (progress != NULL) {
                progress((u64)i * 100 / length);
            }
            status = PauseOwnership(handle);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH, "Lost flash access!\n");
                break;
            }
        }
        u8* byte = NULL;
        // A refused check stores nothing and ends the loop through the status in its condition.
        status = CheckWindowRead(handle, address, 1, &buffer[i], &byte);
        if (status == HWA_SUCCESS) {
            buffer[i] = HwaReadMemory8(byte);
            onesSinceAsked = onesSinceAsked || buffer[i] == HWA_PCI_NO_ANSWER_BYTE;
        }
    }
    // The last piece has no boundary after it inside the loop. For 0x1800 bytes the loop confirms
    // the first 0x1000 and this confirms the last 0x800; a request of exactly 0x1000 bytes is
    // confirmed only here.
    if (status == HWA_SUCCESS && onesSinceAsked) {
        status = _HwaDeviceAnswers(handle);
    }
    (void)HwaReleaseFlashOwnership(handle);
    // What lies beyond the window's reach is read bit by bit.
    if (status == HWA_SUCCESS && requestedEnd > size) {
        // Starts at the window's end, or at the offset if that lies further on. For offset 0x7F000
        // and size 0x80000 the data goes to buffer + 0x1000, right behind the window's bytes.
        const u32 tail = offset > size ? offset : size;
        // Share already done, handed over so that progress goes on from there: 0x1000 of 0x2000
        // bytes gives 50.
        const u32 percent = (u32)((u64)i * 100 / length);
        status = _HwaSerialFlashReadImage(handle, (u32)(requestedEnd - tail), buffer + (tail - offset), tail,
                                          progress, (u8)percent);
    }
    return status;
}

HWA_STATUS _HwaVerifyFlashWithSemaphore(HWA_ADAPTER_HANDLE handle, u32 startOffset, u8* image, u32 length,
                                        u32* failingOffset, HWA_PROGRESS_CALLBACK progress) {
    (void)startOffset;
    u32 size = 0;
    u32 chipSize = 0;
    HWA_STATUS status = HwaGetFlashSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = HwaGetFlashChipSize(handle, &chipSize);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Only an image of exactly the flash size is compared; a shorter or longer one is refused
    // before any flash is read.
    if (length != size) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH, "There is a mismatch between flash and file sizes\n");
        return HWA_PARAMETER_INVALID;
    }
    if (image == NULL || failingOffset == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    status = HwaAcquireFlashOwnership(handle, FALSE);
    // HWA_NOT_IMPLEMENTED counts as permission to go on, so an adapter without an ownership
    // mechanism can still be verified. The status is reset below so that this code does not become
    // the result.
    if (status != HWA_SUCCESS && status != HWA_NOT_IMPLEMENTED) {
        return status;
    }
    status = HWA_SUCCESS;
    for (u32 i = 0; i < length; i++) {
        if (i % kOwnershipBytes == 0 && i != 0) {
            const HWA_STATUS acquired = PauseOwnership(handle);
            if (acquired != HWA_SUCCESS && acquired != HWA_NOT_IMPLEMENTED) {
                HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH, "Lost flash access!\n");
                (void)HwaReleaseFlashOwnership(handle);
                return acquired;
            }
        }
        // The 64-bit product matters, since i * 100 overflows 32 bits once i passes 42949672. As i
        // stays below length, the value reported here is at most 99.
        if (i % kVerifyProgressStep == 0 && progress != NULL) {
            progress((u64)i * 100 / length);
        }
        u8 value = 0;
        // Any read error becomes HWA_FLASH_READ_FAILED and its own status is dropped. This keeps a
        // failed read apart from a differing byte, which gives HWA_FLASH_IMAGE_BAD.
        if (HwaReadFlash8(handle, i, &value) != HWA_SUCCESS) {
            *failingOffset = i;
            status = HWA_FLASH_READ_FAILED;
            break;
        }
        // Stops at the first difference, so *failingOffset is the lowest differing offset. After a
        // full match it is not written.
        if (value != image[i]) {
            *failingOffset = i;
            status = HWA_FLASH_IMAGE_BAD;
            break;
        }
    }
    (void)HwaReleaseFlashOwnership(handle);
    return status;
}

// ---- base-driver route --------------------------------------------------------------------------------------

HWA_STATUS _HwaBaseDriverReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    return BaseDriverRead(handle, offset, value, 1);
}

HWA_STATUS _HwaBaseDriverReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    return BaseDriverRead(handle, offset, value, 2);
}

HWA_STATUS _HwaBaseDriverReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    return BaseDriverRead(handle, offset, value, 4);
}

HWA_STATUS _HwaBaseDriverWriteFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value) {
    return BaseDriverWrite(handle, offset, &value, 1);
}

HWA_STATUS _HwaBaseDriverWriteFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    return BaseDriverWrite(handle, offset, &value, 2);
}

HWA_STATUS _HwaBaseDriverWriteFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    return BaseDriverWrite(handle, offset, &value, 4);
}

// Uses the same driver request as the flash reads, but the offset is passed as it is: no flash
// bounds, no alignment test and no base added, since it addresses a register and not the flash.
HWA_STATUS _HwaBaseDriverReadMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return _HwaBaseDriverReadFlashEx(handle, kBaseDriverRequestKind, offset, 0, value, 4);
}

// As with the register read, only the handle is checked and the offset reaches the driver
// unchanged.
HWA_STATUS _HwaBaseDriverWriteMacRegister32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return _HwaBaseDriverWriteFlash(handle, kBaseDriverRequestKind, 0, 0, offset, &value, 4);
}

HWA_STATUS _HwaTundroBaseDriverReadFlashImage(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length,
                                              HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Entering _HwaTundroBaseDriverReadFlashImage\n");
    const HWA_FLASH_INFO* info = InfoOf(handle);
    // A NULL buffer is an error here, not a size query as in the window version; a caller learns
    // the size by passing a buffer with a length that is too small.
    if (info == NULL || buffer == NULL || length == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Invalid adapter handle!");
        return HWA_PARAMETER_INVALID;
    }
    if (*length > info->ChipSize) {
        *length = info->ChipSize;
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    const HWA_STATUS status = HwaGetFlashSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Together with the test above, this accepts only lengths from the flash size up to the chip
    // size, and each refusal stores the limit that was missed.
    if (*length < size) {
        *length = size;
        return HWA_NOT_ENOUGH_SPACE;
    }
    return _HwaTundroBaseDriverReadFlashData(handle, 0, *length, static_cast<u32*>(buffer), progress);
}

HWA_STATUS _HwaTundroBaseDriverReadFlashData(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length, u32* buffer,
                                             HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Entering _HwaTundroBaseDriverReadFlashData\n");
    const HWA_FLASH_INFO* info = InfoOf(handle);
    if (info == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Invalid adapter handle!");
        return HWA_PARAMETER_INVALID;
    }
    if (buffer == NULL || (u64)offset + length > info->ChipSize) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Trying to read beyond flash size!");
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    HWA_STATUS status = HwaGetFlashSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u64 end = (u64)offset + length;
    // A request that starts inside the flash size but runs past it is shortened, not refused, and
    // the buffer beyond the cut is not written. One that starts at or past the size is an error.
    if (size < end) {
        if (offset >= size) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "FlashSize lower then offset");
            return HWA_FLASH_INDEX_BAD;
        }
        end = size;
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "FlashSize %x", (unsigned)size);
    }
    status = HwaAcquireFlashOwnership(handle, FALSE);
    if (status != HWA_SUCCESS && status != HWA_NOT_IMPLEMENTED) {
        return status;
    }
    status = HWA_SUCCESS;
    // Counts dwords: it indexes the buffer and also times the pauses, while 'address' advances by
    // 4 bytes.
    u32 i = 0;
    for (u64 address = offset; address < end; address += 4, i++) {
        if (i % kOwnershipDwords == 0 && i != 0) {
            if (progress != NULL) {
                // 400 is 4 bytes per dword times 100 percent: at i = 0x1000 with length 0x10000
                // this reports 25.
                progress((u64)i * 400 / length);
            }
            const HWA_STATUS acquired = PauseOwnership(handle);
            if (acquired != HWA_SUCCESS && acquired != HWA_NOT_IMPLEMENTED) {
                HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH, "Lost flash access!\n");
                status = acquired;
                break;
            }
        }
        // A length that ends inside a dword gets only its own bytes of the last one: the buffer holds
        // 'length' bytes, not a dword more.
        const u64 left = (u64)offset + length - address;
        // With offset 0 and length 10, the dwords at 0 and 4 are stored whole; at address 8 only 2
        // bytes are left, so that dword is read into a local and 2 bytes of it are copied.
        if (left >= 4) {
            status = HwaReadFlash32(handle, (u32)address, &buffer[i]);
        } else {
            u32 last = 0;
            status = HwaReadFlash32(handle, (u32)address, &last);
            if (status == HWA_SUCCESS) {
                std::memcpy(&buffer[i], &last, (size_t)left);
            }
        }
        // Leaves by break rather than return, so that ownership is given back below.
        if (status != HWA_SUCCESS) {
            break;
        }
    }
    (void)HwaReleaseFlashOwnership(handle);
    return status;
}

// Only the handle is checked here; image, length and type go unchanged to the adapter's own
// function, which is not given the handle.
HWA_STATUS HwaGetFlashImageType(HWA_ADAPTER_HANDLE handle, void* image, u32 length, u32* type) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    // The entry is optional in the adapter's function table, and calling through a NULL pointer
    // would crash.
    if (adapter->Functions.GetFlashImageType == NULL) {
        return HWA_NOT_IMPLEMENTED;
    }
    return adapter->Functions.GetFlashImageType(image, length, type);
}
