// The first-generation flash programmed through the controller's registers (quillo_flash_prog.h).
#include "quillo_flash_prog.h"

#include "device_api.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_blank_flash.h"
#include "quillo_flash.h"
#include "quillo_mac_addr.h"
#include "shared/quillo_regs.h"

namespace {

constexpr char kBusyBeforeErase[] = "Flash is busy (or you are in the normal programming mode)and is not "
                                    "clearing. Erase did not succeed.\n";
// A sector erase is polled 200 times 10 ms apart; the whole flash every 10 ms for up to 400 s.
constexpr u32 kErasePollMs = 10;
constexpr u32 kSectorErasePolls = 200;
constexpr u32 kChipEraseLimitMs = 400000;
constexpr u32 kImageEraseAttempts = 10;
constexpr u32 kAfterEraseUs = 100;
// Bytes that tell an erased flash from one holding an image.
constexpr u32 kImageProbeBytes = 10;
// The progress callback is called at offsets that are multiples of this.
constexpr u32 kProgressStep = 10000;
// The widest flash byte offset the EMP's writer takes.
constexpr u32 kEmpAddressSpan = QUILLO_EMP_FLASH_ADDRESS_MASK + 1;

u32 MacOf(HWA_ADAPTER_HANDLE handle) {
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    return adapter != NULL ? (u32)adapter->MacType : 0;
}

void UnprotectOnFirstGeneration(HWA_ADAPTER_HANDLE handle) {
    if (MacOf(handle) == HWA_QUILLO_MAC_G1) {
        _HwaQuilloUnprotectFlash(handle);
    }
}

// Polls FL_BUSY every 10 ms until it clears or `limitMs` passed.
BOOLEAN EraseEnded(HWA_ADAPTER_HANDLE handle, u32 limitMs) {
    for (u32 waited = 0; waited < limitMs; waited += kErasePollMs) {
        HwaDelayMilliseconds(kErasePollMs);
        if ((_HwaReadMacReg(handle, QUILLO_FLASH_ACCESS) & QUILLO_FLASH_ACCESS_BUSY) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

void Progress(HWA_PROGRESS_CALLBACK progress, u32 offset, u32 length) {
    if (progress != NULL && offset % kProgressStep == 0) {
        progress((u64)offset * 100 / length);
    }
}

} // namespace

// ---- sectors
// ------------------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloEraseFlashSector(HWA_ADAPTER_HANDLE handle, u32 sector) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (_HwaQuilloIsFlashBusy(handle, 0, 0)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, kBusyBeforeErase);
        return HWA_FLASH_WRITE_FAILED;
    }
    UnprotectOnFirstGeneration(handle);
    _HwaWriteMacReg(handle, QUILLO_FLASH_ACCESS,
                    sector << QUILLO_FLASH_ACCESS_SECTOR_SHIFT | QUILLO_FLASH_ACCESS_SECTOR_ERASE);
    return EraseEnded(handle, kSectorErasePolls * kErasePollMs) ? HWA_SUCCESS : HWA_FLASH_WRITE_FAILED;
}

HWA_STATUS _HwaQuilloReadFlashSector(HWA_ADAPTER_HANDLE handle, u32 sector, u8* buffer, u32* size) {
    if (buffer == NULL || size == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "_HwaQuilloReadFlashSector error: Invalid argument\n");
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (*size < HWA_QUILLO_FLASH_SECTOR_BYTES) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "_HwaQuilloReadFlashSector error: buffer too small\n");
        status = HWA_FLASH_READ_FAILED;
    } else {
        const u32 base = sector * HWA_QUILLO_FLASH_SECTOR_BYTES;
        for (u32 i = 0; i < HWA_QUILLO_FLASH_SECTOR_BYTES && status == HWA_SUCCESS; i++) {
            status = HwaReadFlash8(handle, base + i, &buffer[i]);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "_HwaQuilloReadFlashSector error: flash read failed");
            }
        }
    }
    *size = HWA_QUILLO_FLASH_SECTOR_BYTES;
    return status;
}

HWA_STATUS _HwaQuilloWriteFlashSector(HWA_ADAPTER_HANDLE handle, u32 sector, const u8* buffer, u32 size) {
    if (buffer == NULL || size < HWA_QUILLO_FLASH_SECTOR_BYTES) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "_HwaQuilloWriteFlashSector: InvalidParameter\n");
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = _HwaQuilloEraseFlashSector(handle, sector);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "_HwaQuilloWriteFlashSector: error erasing sector: 0x%X\n",
                            sector);
        return status;
    }
    const u32 base = sector * HWA_QUILLO_FLASH_SECTOR_BYTES;
    for (u32 i = 0; i < HWA_QUILLO_FLASH_SECTOR_BYTES; i++) {
        if (buffer[i] == 0xFF) {
            continue; // the erase left it so
        }
        status = HwaWriteFlash8(handle, base + i, buffer[i]);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                                "_HwaQuilloWriteFlashSector: error writing sector: 0x%X, byte: 0x%X\n",
                                sector, i);
            return status;
        }
    }
    return HWA_SUCCESS;
}

// ---- the whole flash and regions
// ----------------------------------------------------------------------------

HWA_STATUS _HwaQuilloEraseFlashImage(HWA_ADAPTER_HANDLE handle) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (_HwaQuilloIsFlashBusy(handle, 0, 0)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, kBusyBeforeErase);
        return HWA_FLASH_WRITE_FAILED;
    }
    UnprotectOnFirstGeneration(handle);
    (void)_HwaModifyMacReg(handle, QUILLO_FLASH_ACCESS, 0, QUILLO_FLASH_ACCESS_CHIP_ERASE);
    if (!EraseEnded(handle, kChipEraseLimitMs)) {
        HwaMaskedDebugPrint(
            HWA_DEBUG_FLASH,
            "FL_BUSY bit indicates Flash is busy and is not clearing. Erase did not succeed.\n");
        return HWA_FLASH_WRITE_FAILED;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloEraseFlashRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 size) {
    UnprotectOnFirstGeneration(handle);
    return _HwaGenericEraseFlashRegion(handle, offset, size);
}

HWA_STATUS _HwaQuilloWriteFlashRegion(HWA_ADAPTER_HANDLE handle, u8* data, u32 length, u32 offset,
                                      HWA_PROGRESS_CALLBACK progress) {
    UnprotectOnFirstGeneration(handle);
    return _HwaQuilloWriteFlashRegionEx(handle, data, length, offset, 0, progress);
}

HWA_STATUS _HwaQuilloWriteFlashRegionEx(HWA_ADAPTER_HANDLE handle, u8* data, u32 length, u32 offset,
                                        u32 flags, HWA_PROGRESS_CALLBACK progress) {
    UnprotectOnFirstGeneration(handle);
    return _HwaGenericWriteFlashRegionEx(handle, data, length, offset, flags, progress);
}

// ---- whole images
// -------------------------------------------------------------------------------------------

BOOLEAN _HwaQuilloFlashHoldsImage(HWA_ADAPTER_HANDLE handle) {
    for (u32 i = 0; i < kImageProbeBytes; i++) {
        u8 byte = 0xFF;
        if (HwaReadFlash8(handle, i, &byte) == HWA_SUCCESS && byte != 0xFF) {
            return TRUE;
        }
    }
    return FALSE;
}

HWA_STATUS _HwaQuilloCheckWholeImage(HWA_ADAPTER_HANDLE handle, const u8* image, u32 length, u32 unit) {
    u32 flashSize = 0;
    if (image == NULL || HwaGetFlashSize(handle, &flashSize) != HWA_SUCCESS ||
        length < HWA_QUILLO_IMAGE_MIN_BYTES || length > flashSize || length > kEmpAddressSpan ||
        length % unit != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Image size 0x%X does not fit the flash (0x%X).\n",
                            length, flashSize);
        return HWA_PARAMETER_INVALID;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloKeepMacAddressesInImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                             const char* locateError) {
    u8* sr = NULL;
    u32 srBytes = 0;
    HWA_STATUS status = HwaGetModuleFromComboImage(handle, 0, image, length, &sr, &srBytes);
    if (status != HWA_SUCCESS || sr == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s", locateError);
        return status != HWA_SUCCESS ? status : HWA_FLASH_IMAGE_BAD;
    }
    status = _HwaQuilloWriteMacAddressToImage(handle, reinterpret_cast<u16*>(sr), srBytes / 2);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Can not update image to write");
    }
    return status;
}

HWA_STATUS _HwaQuilloWriteFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                     HWA_PROGRESS_CALLBACK progress) {
    return _HwaQuilloWriteFlashImageEx(handle, image, length, 0, progress);
}

HWA_STATUS _HwaQuilloWriteFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                       HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloWriteFlashImageEx");
    HWA_STATUS status = _HwaQuilloCheckWholeImage(handle, image, length, 1);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const BOOLEAN heldImage = _HwaQuilloFlashHoldsImage(handle);
    const BOOLEAN preserve = heldImage && (flags & HWA_QUILLO_IMAGE_NO_PRESERVE) == 0;
    if (preserve) {
        status = _HwaQuilloKeepMacAddressesInImage(handle, image, length,
                                                   "ERROR: Problem geting SR module pointer\n");
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    UnprotectOnFirstGeneration(handle);
    if ((flags & HWA_QUILLO_IMAGE_NO_ERASE) == 0) {
        for (u32 attempt = 0; attempt < kImageEraseAttempts; attempt++) {
            status = HwaEraseFlashImage(handle);
            if (status == HWA_SUCCESS) {
                break;
            }
        }
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Flash erase failed\n");
            return status;
        }
        HwaDelayMicroseconds(kAfterEraseUs);
    }
    u8 first = 0;
    (void)HwaReadFlash8(handle, 0, &first);
    (void)HwaflashWriteEnable(handle);
    for (u32 offset = 0; offset < length && status == HWA_SUCCESS; offset++) {
        Progress(progress, offset, length);
        if (image[offset] == 0xFF) {
            continue;
        }
        status = _HwaQuilloEmpWriteFlash8(handle, offset, image[offset]);
        if (status == HWA_RESOURCE_UNAVAILABLE) {
            status = HWA_FLASH_WRITE_FAILED; // the writer never got ready
        }
        Progress(progress, offset, length);
    }
    (void)HwaflashWriteDisable(handle);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (preserve) {
        // The SR written with the device's addresses needs its checksum: without it the image is not good.
        status = _HwaQuilloBlankFlashUpdateChecksum(handle);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Failed to update checksum\n");
        }
    }
    return status;
}
