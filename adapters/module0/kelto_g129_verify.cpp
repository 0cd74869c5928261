// Verification of a combined image written to a g129 or g131 part.
//
// The comparison leaves out what the device or the update legitimately changes: the MAC address, the
// pointer and size words, the checksum, and the areas that two pointer words delimit. It compares the
// valid shadow-RAM bank of the flash with the valid bank of the image, then the option ROM (g129) and
// the firmware module.
#include "device_api.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "kelto_g129_flash.h"

namespace {

// Shadow-RAM words that are never compared.
constexpr u32 kExcludedWords[] = {0x00, 0x01, 0x02, 0x10, 0x11, 0x12, 0x30, 0x31, 0x3F, 0x40, 0x41};
// Areas that NVM words delimit (a byte offset of twice the word's value), with their lengths.
constexpr u32 kAreaPointerA = 0x2F;
constexpr u32 kAreaBytesA = 1024;
constexpr u32 kAreaPointerB = 0x37;
constexpr u32 kAreaBytesB = 6;
// Byte offset in the flash of word 0x12 of bank 0.
constexpr u32 kFlashBankSignatureOffset = 2 * HWA_KELTO_NVM_BANK_SIGNATURE;
// The mask keeps the top two bits of the signature word. A bank is valid when they read 01, so
// 0x5A00 passes and an erased 0xFFFF does not.
constexpr u16 kFlashBankSignatureMask = 0xC000;
constexpr u16 kFlashBankSignatureValid = 0x4000;
// Bytes between two progress reports.
constexpr u32 kProgressStep = 1000;
// The g131 reads its secured module's place and size from the image's first 2 KB.
constexpr u32 kG131PointerBufferBytes = 2048;

// A half-open byte range, start up to but not including start + length, counted from the beginning
// of a shadow-RAM bank. With 'used' false it matches no position, whatever 'start' holds.
struct Area {
    bool used;
    u32 start;
    u32 length;
};

// The end is summed in 64 bits so that it cannot wrap. A pointer word of 0x0800 gives start
// 0x1000, and with 1024 bytes the positions 0x1000 to 0x13FF are inside while 0x1400 is not.
bool InArea(const Area& area, u32 position) {
    return area.used && position >= area.start && (u64)position < (u64)area.start + area.length;
}

// Takes a word index, not a byte position. Callers halve the byte position first, so both bytes of
// a listed word are left out.
bool ExcludedWord(u32 word) {
    for (u32 w : kExcludedWords) {
        if (w == word) {
            return true;
        }
    }
    return false;
}

// Reports a truncated percentage at multiples of kProgressStep, position 0 included: 3000 of 8192
// bytes gives 36. The length test prevents a division by zero, and the 64-bit product keeps
// position * 100 from overflowing.
void Progress(HWA_PROGRESS_CALLBACK progress, u32 position, u32 length) {
    if (progress != NULL && length != 0 && position % kProgressStep == 0) {
        progress((u64)position * 100 / length);
    }
}

// Compares flash bytes from 'flashStart' with image bytes from 'imageStart' over 'count' bytes. A read
// failure gives 0xC86A2052, a difference 'mismatch'; *offset receives the flash position. An image
// that ends before the range does counts as a difference.
HWA_STATUS CompareRange(HWA_ADAPTER_HANDLE handle, u32 flashStart, const u8* image, u32 length,
                        u32 imageStart, u32 count, HWA_STATUS mismatch, u32* offset,
                        HWA_PROGRESS_CALLBACK progress) {
    for (u32 p = 0; p < count; p++) {
        // 'length' is the size of the whole image and p counts from the start of this range, so
        // the percentage begins again at 0 for each range compared.
        Progress(progress, p, length);
        const u32 flashPosition = flashStart + p;
        u8 value = 0;
        if (HwaReadFlash8(handle, flashPosition, &value) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash read error at offset 0x%x\n",
                                (unsigned)flashPosition);
            *offset = flashPosition;
            return HWA_FLASH_READ_FAILED;
        }
        // The 64-bit sum keeps a large imageStart from wrapping round to a small index. The bounds
        // test below must stay ahead of the array access, since imageStart can come from a pointer
        // stored in the image itself.
        const u64 imagePosition = (u64)imageStart + p;
        if (imagePosition >= length || image[imagePosition] != value) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash verify error at offset 0x%x\n",
                                (unsigned)flashPosition);
            *offset = flashPosition;
            return mismatch;
        }
    }
    return HWA_SUCCESS;
}

// Finds the valid bank on each side independently, then compares the two banks byte by byte at
// equal positions within the bank. The flash may therefore run from one bank while the image
// carries its valid copy in the other.
HWA_STATUS VerifyShadowRam(HWA_ADAPTER_HANDLE handle, const u8* image, u32 length, u32* offset,
                           HWA_PROGRESS_CALLBACK progress, const HWA_KELTO_MODULE_MAP& map) {
    const u32 pointerWords[] = {kAreaPointerA, kAreaPointerB};
    u16 pointers[2] = {};
    for (u32 i = 0; i < 2; i++) {
        // Both pointers come from the device's NVM, and the areas they give are skipped on the
        // flash and image sides alike. On a failure *offset receives the word index, not a byte
        // position.
        if (HwaReadEeprom16(handle, pointerWords[i], &pointers[i]) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash read error at offset 0x%x\n",
                                (unsigned)pointerWords[i]);
            *offset = pointerWords[i];
            return HWA_FLASH_READ_FAILED;
        }
    }
    // An empty pointer marks its area unused, so the start computed from it has no effect.
    // Doubling turns the word index into a byte offset.
    const Area areas[2] = {
        {pointers[0] != HWA_KELTO_NVM_POINTER_EMPTY, 2u * pointers[0], kAreaBytesA},
        {pointers[1] != HWA_KELTO_NVM_POINTER_EMPTY, 2u * pointers[1], kAreaBytesB},
    };
    u32 moduleSize = 0;
    // The size serves twice: as the number of bytes to compare and as the flash offset of bank 1.
    // A failure here leaves *offset untouched.
    HWA_STATUS status = map.GetSize(handle, HWA_KELTO_MODULE_SHADOW_RAM, &moduleSize);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error reading flash Shadow Ram module siz\n");
        return status;
    }
    u16 signature = 0;
    if (HwaReadFlash16(handle, kFlashBankSignatureOffset, &signature) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash read error at offset 0x%x\n", kFlashBankSignatureOffset);
        *offset = kFlashBankSignatureOffset;
        return HWA_FLASH_READ_FAILED;
    }
    // Only bank 0 is tested. When its signature is not valid, bank 1 is taken without looking at
    // its own signature.
    const u32 flashBank = (signature & kFlashBankSignatureMask) == kFlashBankSignatureValid ? 0 : moduleSize;
    // The same choice for the image, made from a single byte. An image too short to contain that
    // byte selects bank 1, whose distance is a fixed constant here rather than the size read from
    // the device.
    const u32 imageBank =
        length > HWA_KELTO_IMAGE_BANK_SIGNATURE_BYTE &&
                (image[HWA_KELTO_IMAGE_BANK_SIGNATURE_BYTE] & HWA_KELTO_IMAGE_BANK_SIGNATURE_MASK) ==
                    HWA_KELTO_IMAGE_BANK_SIGNATURE_VALID
            ? 0
            : HWA_KELTO_SHADOW_RAM_MODULE_BYTES;
    for (u32 p = 0; p < moduleSize; p++) {
        // p is relative to the bank, so one test serves both sides. Positions 0x22 and 0x23, for
        // example, both belong to excluded word 0x11.
        if (ExcludedWord(p / 2) || InArea(areas[0], p) || InArea(areas[1], p)) {
            continue;
        }
        // Both a read failure and a difference of the shadow RAM give 0xC86A2052.
        status = CompareRange(handle, flashBank + p, image, length, imageBank + p, 1, HWA_FLASH_READ_FAILED,
                              offset, NULL);
        if (status != HWA_SUCCESS) {
            return status;
        }
        Progress(progress, p, length);
    }
    return HWA_SUCCESS;
}

// Reads one pointer word and decodes it to a flash position. An empty pointer counts as a read
// failure, because no module can be located from it. *decoded is written only on success, and on
// failure *offset receives the word index.
HWA_STATUS ReadFirmwarePointerWord(HWA_ADAPTER_HANDLE handle, u32 word, u32* decoded, u32* offset) {
    u16 value = 0;
    if (HwaReadEeprom16(handle, word, &value) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Eeprom read error at offset 0x%x\n", (unsigned)word);
        *offset = word;
        return HWA_FLASH_READ_FAILED;
    }
    if (value == HWA_KELTO_NVM_POINTER_EMPTY) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Shadow RAM FW pointer corrupted!\n");
        *offset = word;
        return HWA_FLASH_READ_FAILED;
    }
    *decoded = _HwaKeltoDecodeNvmPointer(value);
    return HWA_SUCCESS;
}

// Compares the option ROM at its fixed offset, then the firmware module, which each side locates
// through its own pointer word. Both device pointers must be readable before either module is
// compared.
HWA_STATUS VerifyG129Modules(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32* offset,
                             HWA_PROGRESS_CALLBACK progress) {
    const HWA_KELTO_MODULE_MAP& map = _HwaG129ModuleMap;
    u32 freeArea = 0;
    u32 firmware = 0;
    HWA_STATUS status = ReadFirmwarePointerWord(handle, HWA_KELTO_NVM_FPA_POINTER, &freeArea, offset);
    if (status == HWA_SUCCESS) {
        status = ReadFirmwarePointerWord(handle, HWA_KELTO_NVM_FW_POINTER, &firmware, offset);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    // If either pointer leads to the option ROM's fixed offset, that place belongs to another
    // module. The option ROM comparison is then skipped without an error and the firmware is still
    // verified.
    if (freeArea == HWA_KELTO_OPTION_ROM_OFFSET || firmware == HWA_KELTO_OPTION_ROM_OFFSET) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Option ROM not present in Flash ");
    } else {
        u32 flashSize = 0;
        status = map.GetSize(handle, HWA_KELTO_MODULE_OPTION_ROM, &flashSize);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error reading flash module size!\n");
            return status;
        }
        u32 imageSize = 0;
        status = map.GetSizeFromBuffer(handle, HWA_KELTO_MODULE_OPTION_ROM, image, length, &imageSize);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error reading flash module size from buffer!\n");
            return status;
        }
        // An image size of 0 is accepted: the comparison below then covers no bytes and succeeds.
        // Any other size must equal the one in flash, otherwise *offset names the start of the
        // module.
        if (imageSize != 0 && imageSize != flashSize) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                                "Option ROM in file has different size than Option ROM in NVM!\n");
            *offset = HWA_KELTO_OPTION_ROM_OFFSET;
            return HWA_PARAMETER_INVALID;
        }
        status = CompareRange(handle, HWA_KELTO_OPTION_ROM_OFFSET, image, length, HWA_KELTO_OPTION_ROM_OFFSET,
                              imageSize, HWA_PARAMETER_INVALID, offset, progress);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    u16 imagePointer = 0xFFFF;
    // The pointer is read only when both of its bytes lie in the image. They are stored low byte
    // first, so 0x34 followed by 0x12 gives 0x1234.
    if (length >= 2 * HWA_KELTO_NVM_FW_POINTER + 2) {
        imagePointer =
            (u16)(image[2 * HWA_KELTO_NVM_FW_POINTER] | (image[2 * HWA_KELTO_NVM_FW_POINTER + 1] << 8));
    }
    const u32 imageOffset = _HwaKeltoDecodeNvmPointer(imagePointer);
    u32 size = 0;
    // The device's firmware size sets how much is compared. An image that ends sooner is reported
    // as a difference by CompareRange.
    status = map.GetSize(handle, HWA_KELTO_MODULE_FIRMWARE, &size);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error reading FLASH FW module size");
        return status;
    }
    return CompareRange(handle, firmware, image, length, imageOffset, size, HWA_PARAMETER_INVALID, offset,
                        progress);
}

// Locates the secured module separately in flash and in the image, requires equal sizes, then
// compares the contents. Failures before the final comparison leave *offset unwritten.
HWA_STATUS VerifyG131Modules(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32* offset,
                             HWA_PROGRESS_CALLBACK progress) {
    const HWA_KELTO_MODULE_MAP& map = _HwaG131ModuleMap;
    // The secured module the device runs: a new one is written into the free area, but once the device
    // has adopted it the firmware pointer names it and the free-area pointer moves on (to where the old
    // one was), so the free area no longer holds what was written.
    u32 secured = 0;
    HWA_STATUS status = map.GetOffset(handle, HWA_KELTO_MODULE_FIRMWARE, &secured);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Could not get flash module offset from NVM on platform.\n");
        return status;
    }
    // The smaller of the two sizes, so that the buffer lookups are not told of more bytes than the
    // image has: 512 for a 512-byte image, 2048 for a larger one.
    const u32 pointerBytes = length < kG131PointerBufferBytes ? length : kG131PointerBufferBytes;
    u32 imageOffset = 0;
    status = map.GetOffsetFromBuffer(handle, HWA_KELTO_MODULE_FIRMWARE, image, pointerBytes, &imageOffset);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Could not get secured module offset from buffer.\n");
        return status;
    }
    u32 flashSize = 0;
    status = map.GetSize(handle, HWA_KELTO_MODULE_FIRMWARE, &flashSize);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error reading FLASH secured module size");
        return status;
    }
    u32 imageSize = 0;
    status = map.GetSizeFromBuffer(handle, HWA_KELTO_MODULE_FIRMWARE, image, pointerBytes, &imageSize);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Could not get secured module size from buffer.\n");
        return status;
    }
    // Unlike the g129 option ROM, a size of 0 in the image gets no exception here.
    if (imageSize != flashSize) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                            "Secured module in Platform NVM is defferent from the NVM on the file.\n");
        return HWA_PARAMETER_INVALID;
    }
    // The full image length is the bound again, since the module may lie beyond the first 2 KB
    // that served for the lookups.
    return CompareRange(handle, secured, image, length, imageOffset, flashSize, HWA_PARAMETER_INVALID,
                        offset, progress);
}

// Common path of both parts: checks the arguments, verifies the shadow RAM, and goes on to the
// modules only if that matched. The first failure ends the verification and its status is
// returned.
HWA_STATUS VerifyFlash(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32* differenceOffset,
                       HWA_PROGRESS_CALLBACK progress, bool g131) {
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 ignoredOffset = 0;
    // The helpers write through 'offset' without a NULL check, so a caller that passes no pointer
    // gets a local one in its place.
    u32* offset = differenceOffset != NULL ? differenceOffset : &ignoredOffset;
    HWA_STATUS status = VerifyShadowRam(handle, image, length, offset, progress,
                                        g131 ? _HwaG131ModuleMap : _HwaG129ModuleMap);
    if (status == HWA_SUCCESS) {
        status = g131 ? VerifyG131Modules(handle, image, length, offset, progress)
                      : VerifyG129Modules(handle, image, length, offset, progress);
    }
    // The final 100 is reported only after a full match.
    if (status == HWA_SUCCESS && progress != NULL) {
        progress(100);
    }
    return status;
}

} // namespace

HWA_STATUS _HwaG129VerifyFlash(HWA_ADAPTER_HANDLE handle, u32 ignored, u8* image, u32 length,
                               u32* differenceOffset, HWA_PROGRESS_CALLBACK progress) {
    (void)ignored;
    return VerifyFlash(handle, image, length, differenceOffset, progress, false);
}

HWA_STATUS _HwaG131VerifyFlash(HWA_ADAPTER_HANDLE handle, u32 ignored, u8* image, u32 length,
                               u32* differenceOffset, HWA_PROGRESS_CALLBACK progress) {
    (void)ignored;
    return VerifyFlash(handle, image, length, differenceOffset, progress, true);
}

// The NVM check is the same verification as the flash check, modules included. The s32 output is
// not written, so the caller's value stays as it was.
HWA_STATUS _HwaG129VerifyNvm(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, s32* ignored,
                             u32* differenceOffset, HWA_PROGRESS_CALLBACK progress) {
    (void)ignored;
    return _HwaG129VerifyFlash(handle, 0, image, length, differenceOffset, progress);
}

HWA_STATUS _HwaG131VerifyNvm(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, s32* ignored,
                             u32* differenceOffset, HWA_PROGRESS_CALLBACK progress) {
    (void)ignored;
    return _HwaG131VerifyFlash(handle, 0, image, length, differenceOffset, progress);
}
