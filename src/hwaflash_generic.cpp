// The library's own whole-image flash operations for families without special needs: image and region
// writers, the shared-image update module by module, and the NVM verification over all modules.
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"

namespace {

// Writes whole images and single regions to flash, updates a shared image module by module and
// checks modules against an image. The image and region writers share one course: check the
// arguments, erase with retries unless HWA_FLASH_WRITE_NO_ERASE is set, enable writes, program,
// disable writes. The image writer picks the programming routine by flash id, while the region
// writer works on a bound part alone and carries the rest of the last sector through the erase.
// The shared update refreshes checksums in a private copy and takes each module from that copy.
const char kFile[] = "hwaflash_generic.cpp";

constexpr u32 kEraseTries = 10;
// The kind of EEPROM kept as an image inside the flash.
constexpr u32 kSharedImageMinimum = 0x100000;
// The highest module number, itself included in both module walks. The module arrays are sized
// from it, so raising it widens the walks and the arrays together.
constexpr u32 kLastModule = 26;
// Written as 16-bit words through the EEPROM writer instead of HwaUpdateFlashModule, and left out
// of HwaGenericVerifyNvm, whose walk starts at 1.
constexpr u32 kEepromModule = 0;
constexpr u32 kSkippableModule = 7;
// The update still writes this module when the device supports it; only the comparison passes over
// it.
constexpr u32 kUnverifiedModule = 21;
const char kVerifyNvm[] = "HwaGenericVerifyNvm";

// Whether a writer below programs the part: a parallel part by its id, else a serial part the library has
// bound. The serial writer refuses any other, so the image write must know before it erases anything.
bool CanWrite(const HWA_FLASH_INFO& info) {
    return _HwaIsOrvaneParallelFlash(info.FlashId) || _HwaIsAtmelPageParallelFlash(info.FlashId) ||
           _HwaIsJedecByteParallelFlash(info.FlashId) || info.PartBound != 0;
}

// The three id sets have no id in common, so the order of the tests does not matter. Whatever
// matches none goes to the serial writer from offset 0, so CanWrite must have passed first, and an
// id set added here has to be added there too.
HWA_STATUS WriteByFlashId(HWA_ADAPTER_HANDLE handle, u16 id, u8* image, u32 length,
                          HWA_PROGRESS_CALLBACK progress) {
    if (_HwaIsOrvaneParallelFlash(id)) {
        return _HwaOrvaneParallelFlashWriteImage(handle, image, length, progress);
    }
    if (_HwaIsAtmelPageParallelFlash(id)) {
        return _HwaAtmelParallelFlashWriteImage(handle, image, length, progress);
    }
    if (_HwaIsJedecByteParallelFlash(id)) {
        return _HwaJedecParallelFlashWriteImage(handle, image, length, progress);
    }
    return _HwaSerialFlashWriteImage(handle, image, length, 0, progress);
}

// The region and what its last erased sector holds after it, read before the erase: *merged (the caller
// frees it) holds the region's bytes and then *kept bytes of the sector's rest. The bytes inside the
// window's reach are read through the adapter's byte operation, those beyond it bit by bit, as the
// writer programs them.
HWA_STATUS KeepSectorTail(HWA_ADAPTER_HANDLE handle, const u8* data, u32 length, u32 offset, u32 sector,
                          u32 chipSize, u8** merged, u32* kept) {
    *merged = NULL;
    *kept = 0;
    // Rounds the sector down to a power of two, the size the erase loops step by: a sector of
    // 0x1000A gives a unit of 0x10000.
    const u32 unit = _HwaSerialFlashEraseUnit(sector);
    const u64 regionEnd = (u64)offset + length;
    // The mask rounds correctly only because the unit is a power of two. With a unit of 0x1000,
    // offset 0x2000 and length 0x1800 the region ends at 0x3800 and the unit at 0x4000, which
    // leaves a tail of 0x800 bytes.
    const u64 unitEnd = (regionEnd + unit - 1) & ~(u64)(unit - 1);
    const u32 tailEnd = (u32)(unitEnd < chipSize ? unitEnd : chipSize);
    if (tailEnd <= regionEnd) {
        return HWA_SUCCESS;
    }
    const u32 tail = tailEnd - (u32)regionEnd;
    u8* bytes = static_cast<u8*>(HwaAllocateMemory(length + tail, kFile, __LINE__));
    if (bytes == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    std::memcpy(bytes, data, length);
    u32 window = 0;
    (void)HwaGetFlashSize(handle, &window);
    HWA_STATUS status = HWA_SUCCESS;
    // The position outlives the loop so that the second read goes on where the first one stopped.
    // If the region already ends beyond the window, the loop does not run and the whole tail comes
    // from the bit-by-bit read.
    u32 at = (u32)regionEnd;
    for (; at < tailEnd && at < window && status == HWA_SUCCESS; at++) {
        status = HwaReadFlash8(handle, at, bytes + length + (at - (u32)regionEnd));
    }
    if (status == HWA_SUCCESS && at < tailEnd) {
        status = _HwaSerialFlashReadImage(handle, tailEnd - at, bytes + length + (at - (u32)regionEnd), at, NULL, 0);
    }
    if (status != HWA_SUCCESS) {
        HwaFreeMemory(bytes, kFile, __LINE__);
        return status;
    }
    *merged = bytes;
    *kept = tail;
    return HWA_SUCCESS;
}

} // namespace

HWA_STATUS _HwaGenericWriteFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                      HWA_PROGRESS_CALLBACK progress) {
    return _HwaGenericWriteFlashImageEx(handle, image, length, HWA_FLASH_WRITE_MAC_ADDRESS, progress);
}

HWA_STATUS _HwaGenericWriteFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                        HWA_PROGRESS_CALLBACK progress) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Invalid adapter handle.\n");
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The image goes to the part byte for byte, addresses included, so a caller that does not ask
    // for that gets a refusal instead of a silent overwrite.
    if ((flags & HWA_FLASH_WRITE_MAC_ADDRESS) == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "MAC address preservation not supported in generic function.\n");
        return HWA_NOT_IMPLEMENTED;
    }
    const HWA_FLASH_INFO& info = _HwaHandleToAdapterStructure(handle)->FlashInfo;
    u32 size = 0;
    (void)HwaGetFlashSize(handle, &size);
    if (info.PartBound != 0) {
        size = info.ChipSize;
    }
    if (image == NULL || length > size) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Bad flash image.\n");
        return HWA_FLASH_IMAGE_BAD;
    }
    if (!CanWrite(info)) {
        // Erasing a part no writer can program would lose what it holds and put nothing in its place.
        return HWA_FLASH_ID_UNKNOWN;
    }
    if ((flags & HWA_FLASH_WRITE_NO_ERASE) == 0) {
        HWA_STATUS erased = HWA_TIMEOUT_ERROR;
        for (u32 attempt = 0; attempt < kEraseTries; attempt++) {
            // For a part that is not bound this call passes on to HwaEraseFlashImage, the
            // adapter's own image erase. A bound part with usable sector commands is erased only
            // as far as the units that cover the length.
            erased = _HwaSerialFlashEraseForLength(handle, length);
            if (erased == HWA_SUCCESS) {
                break;
            }
        }
        if (erased != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Flash erase failed\n");
            return erased;
        }
        HwaDelayMicroseconds(100);
    }
    u8 unused = 0;
    (void)HwaReadFlash8(handle, 0, &unused);
    (void)HwaflashWriteEnable(handle);
    const HWA_STATUS status = WriteByFlashId(handle, info.FlashId, image, length, progress);
    (void)HwaflashWriteDisable(handle);
    return status;
}

HWA_STATUS _HwaGenericWriteFlashRegion(HWA_ADAPTER_HANDLE handle, u8* data, u32 length, u32 offset,
                                       HWA_PROGRESS_CALLBACK progress) {
    return _HwaGenericWriteFlashRegionEx(handle, data, length, offset, 0, progress);
}

HWA_STATUS _HwaGenericWriteFlashRegionEx(HWA_ADAPTER_HANDLE handle, u8* data, u32 length, u32 offset,
                                         u32 flags, HWA_PROGRESS_CALLBACK progress) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HWA_FLASH_INFO& info = _HwaHandleToAdapterStructure(handle)->FlashInfo;
    // Only a bound part has the sector sizes and chip size that the checks below depend on; an
    // unbound one is turned away whatever its id.
    if (info.PartBound == 0) {
        return HWA_NOT_IMPLEMENTED;
    }
    const u32 size = info.ChipSize;
    // Testing the offset first keeps size - offset below from wrapping. With a chip of 0x80000
    // bytes and an offset of 0x7F000, the longest region accepted is 0x1000 bytes.
    if (offset > size) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Incorrect Region Offset 0x%X\n", (unsigned)offset);
        return HWA_FLASH_INDEX_BAD;
    }
    if (data == NULL || length > size - offset) {
        return HWA_FLASH_IMAGE_BAD;
    }
    const u32 sector =
        info.BoundPart.SmallSector != 0 ? info.BoundPart.SmallSector : info.BoundPart.LargeSector;
    if (sector == 0 && offset != 0) {
        HwaMaskedDebugPrint(
            HWA_DEBUG_FLASH,
            "Flash sector erase not supported on this hardware.  Unable to program flash at region "
            "offset 0x%X\n",
            (unsigned)offset);
        return HWA_FLASH_INDEX_BAD;
    }
    if (sector != 0 && offset % sector != 0) {
        HwaMaskedDebugPrint(
            HWA_DEBUG_FLASH,
            "Flash region offset does not align to Flash sector size.  Sector size = 0x%X and "
            "requested Region Offset = 0x%X\n",
            (unsigned)sector, (unsigned)offset);
        return HWA_FLASH_INDEX_BAD;
    }
    // The erase takes whole sectors: the rest of the last one is read first, erased with the region and
    // written back after it, so a length that ends inside a sector costs the bytes after it nothing.
    u8* merged = NULL;
    u32 kept = 0;
    if ((flags & HWA_FLASH_WRITE_NO_ERASE) == 0) {
        if (sector != 0) {
            // Must run before the erase below, since the tail exists nowhere but in those sectors.
            // With HWA_FLASH_WRITE_NO_ERASE no sector is cleared, so no tail is collected.
            const HWA_STATUS read = KeepSectorTail(handle, data, length, offset, sector, size, &merged, &kept);
            if (read != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash erase error\n");
                return read;
            }
        }
        HWA_STATUS erased = HWA_TIMEOUT_ERROR;
        for (u32 attempt = 0; attempt < kEraseTries; attempt++) {
            // The kept bytes bring the end of the range to a unit boundary or to the end of the
            // chip, which _HwaGenericEraseFlashRegion demands before it sends a command.
            erased = HwaEraseFlashRegion(handle, offset, length + kept);
            if (erased == HWA_SUCCESS) {
                break;
            }
        }
        if (erased != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash erase error\n");
            HwaFreeMemory(merged, kFile, __LINE__);
            return erased;
        }
        HwaDelayMicroseconds(100);
    }
    u8 unused = 0;
    (void)HwaReadFlash8(handle, 0, &unused);
    (void)HwaflashWriteEnable(handle);
    // The merged buffer goes out in a single write, so the length handed to the writer covers the
    // tail as well as the region.
    const HWA_STATUS status = merged != NULL
                                  ? _HwaSerialFlashWriteImage(handle, merged, length + kept, offset, progress)
                                  : _HwaSerialFlashWriteImage(handle, data, length, offset, progress);
    (void)HwaflashWriteDisable(handle);
    HwaFreeMemory(merged, kFile, __LINE__);
    return status;
}

HWA_STATUS HwaGenericWriteSharedFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                           HWA_PROGRESS_CALLBACK progress) {
    return HwaGenericWriteSharedFlashImageEx(handle, image, length, 0, progress);
}

HWA_STATUS HwaGenericWriteSharedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                             HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering HwaGenericWriteSharedFlashImageEx. \n");
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_EEPROM_INFO* eeprom = HwaGetEepromInfo(handle);
    if (eeprom != NULL && eeprom->Kind != HWA_EEPROM_KIND_FLASH) {
        return HWA_NOT_IMPLEMENTED;
    }
    u32 flashSize = 0;
    (void)HwaGetFlashSize(handle, &flashSize);
    if (length < kSharedImageMinimum || length > flashSize) {
        return HWA_FLASH_IMAGE_BAD;
    }
    // The checksums are brought up to date in a copy: the caller's image stays as it was given.
    const u32 words = length / 2;
    // For an odd length the division drops the last byte, which never enters the word image; the
    // memcpy into work below carries it over.
    u16* wordImage = static_cast<u16*>(HwaAllocateMemory(words * 2, kFile, __LINE__));
    u8* work = static_cast<u8*>(HwaAllocateMemory(length, kFile, __LINE__));
    if (wordImage == NULL || work == NULL) {
        HwaFreeMemory(wordImage, kFile, __LINE__);
        HwaFreeMemory(work, kFile, __LINE__);
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    for (u32 w = 0; w < words; w++) {
        wordImage[w] = (u16)(image[2 * w] | (image[2 * w + 1] << 8));
    }
    // Runs ahead of the module loop, so a failure here ends the call before any module has been
    // written.
    HWA_STATUS status = HwaUpdateManageabilityChecksums(handle, wordImage, words);
    if (status != HWA_SUCCESS) {
        HwaFreeMemory(wordImage, kFile, __LINE__);
        HwaFreeMemory(work, kFile, __LINE__);
        return status;
    }
    std::memcpy(work, image, length);
    for (u32 w = 0; w < words; w++) {
        work[2 * w] = (u8)wordImage[w];
        work[2 * w + 1] = (u8)(wordImage[w] >> 8);
    }

    // One slot more than the last number, because this walk starts at module 0. The supported
    // modules are gathered first so that the progress has a total to divide by.
    u32 modules[kLastModule + 1];
    u32 count = 0;
    for (u32 module = 0; module <= kLastModule; module++) {
        if (HwaIsFlashModuleSupported(handle, module)) {
            modules[count++] = module;
        }
    }
    u16* eepromWords = NULL;
    for (u32 p = 0; p < count && status == HWA_SUCCESS; p++) {
        const u32 module = modules[p];
        if (progress != NULL) {
            // Reported before each module: with four modules the calls give 0, 25, 50 and 75, and
            // 100 follows only after the loop.
            progress((u64)p * 100 / count);
        }
        u8* data = NULL;
        u32 size = 0;
        const HWA_STATUS located = HwaGetModuleFromComboImage(handle, module, work, length, &data, &size);
        if (located == HWA_FLASH_REGION_EMPTY) {
            // The image carries no such module: the device's stays, as the verification skips it.
            continue;
        }
        if (located != HWA_SUCCESS) {
            status = HWA_FLASH_IMAGE_BAD;
            break;
        }
        if (module == kEepromModule) {
            const u32 moduleWords = size / 2;
            // The extra two bytes keep the request above zero even for a module of size 0 or 1.
            // Module 0 comes up once in the walk, so the single pointer freed at the end is
            // enough.
            eepromWords = static_cast<u16*>(HwaAllocateMemory(moduleWords * 2 + 2, kFile, __LINE__));
            if (eepromWords == NULL) {
                status = HWA_RESOURCE_ALLOCATION_FAILED;
                break;
            }
            for (u32 w = 0; w < moduleWords; w++) {
                eepromWords[w] = (u16)(data[2 * w] | (data[2 * w + 1] << 8));
            }
            const BOOLEAN takeAddresses = (flags & HWA_FLASH_WRITE_MAC_ADDRESS) != 0 ? TRUE : FALSE;
            if (HwaWriteSharedEepromImage(handle, eepromWords, moduleWords, takeAddresses, TRUE, NULL) !=
                HWA_SUCCESS) {
                status = HWA_EEPROM_WRITE_FAILURE;
            }
        } else if (module == kSkippableModule && (flags & HWA_FLASH_WRITE_SKIP_MODULE_7) != 0) {
            // The skip comes after the module has been located, so a module 7 that cannot be read
            // from the image still fails the update.
            continue;
        } else {
            status = HwaUpdateFlashModule(handle, module, data, size);
        }
    }
    // 100 % means the whole image is in: a failed update does not claim it.
    if (status == HWA_SUCCESS && progress != NULL) {
        progress(100);
    }
    HwaFreeMemory(eepromWords, kFile, __LINE__);
    HwaFreeMemory(wordImage, kFile, __LINE__);
    HwaFreeMemory(work, kFile, __LINE__);
    return status;
}

HWA_STATUS HwaGenericVerifyNvm(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, s32* failingModule,
                               u32* mismatch, HWA_PROGRESS_CALLBACK progress) {
    if (!_HwaIsAdapterHandleValid(handle, kFile, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 modules[kLastModule];
    u32 count = 0;
    for (u32 module = 1; module <= kLastModule; module++) {
        if (module != kUnverifiedModule && HwaIsFlashModuleSupported(handle, module)) {
            modules[count++] = module;
        }
    }
    u32 detail = 0;
    HWA_STATUS status = HWA_SUCCESS;
    for (u32 p = 0; p < count; p++) {
        const u32 module = modules[p];
        u32 size = 0;
        // A size that cannot be read ends the verification at once, and *failingModule is left
        // untouched.
        status = HwaGetFlashModuleSize(handle, module, &size);
        if (status != HWA_SUCCESS) {
            return status;
        }
        status = _HwaGenericVerifyNvmModule(handle, image, length, module,
                                            mismatch != NULL ? mismatch : &detail, NULL);
        if (progress != NULL) {
            // Counted before the result is looked at, so an empty or failing module advances the
            // figure too: with four modules it gives 25, 50, 75 and 100.
            progress((u64)(p + 1) * 100 / count);
        }
        if (status == HWA_FLASH_REGION_EMPTY) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Warning 0x%X - Empty module %d pointer\n", kVerifyNvm,
                                (unsigned)status, (int)module);
            continue;
        }
        if (status != HWA_SUCCESS) {
            if (failingModule != NULL) {
                *failingModule = (s32)module;
            }
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: Error 0x%X - module %d verification failed\n",
                                kVerifyNvm, (unsigned)status, (int)module);
            return status;
        }
    }
    return status;
}
