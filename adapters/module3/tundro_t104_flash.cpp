// The t104's flash modules and its combination image.
#include "tundro_t104_flash.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_priv_i.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/tundro_regs.h"
#include "tundro_eeprom.h"
#include "tundro_eeprom_image.h"
#include "tundro_flash.h"
#include "tundro_i.h"
#include "tundro_nvm_modules.h"

namespace {

constexpr HWA_DEBUG_MASK kMask = HWA_DEBUG_FLASH;
constexpr u16 kPointerAbsent = 0xFFFFu;
constexpr u32 kUnitBytes = 0x1000u;
// The modules a combination image is written with are looked for among these numbers.
constexpr u32 kFirstImageModule = 1u;
constexpr u32 kLastImageModule = 26u;
constexpr u32 kMaxImageModules = kLastImageModule - kFirstImageModule + 1u;
// Every module number a place can be taken by (the free area's is the highest).
constexpr u32 kLastModule = 31u;

// The shadow-RAM word that points to a module; 0 for the shadow RAM and unknown modules.
u32 PointerWordOf(u32 module) {
    switch (module) {
    case HWA_T104_MODULE_OPTION_ROM:
        return TUNDRO_NVM_WORD_05;
    case HWA_T104_MODULE_PHY_FIRMWARE:
        return TUNDRO_NVM_WORD_04;
    case HWA_T104_MODULE_FIRMWARE:
        return TUNDRO_NVM_FW_PTR;
    case HWA_T104_MODULE_FREE_AREA:
        return TUNDRO_NVM_WORD_3E;
    default:
        return 0;
    }
}

bool PointerAbsent(u16 pointer) {
    return pointer == 0 || pointer == kPointerAbsent;
}

// A module pointer as a byte offset: 4-KB units with bit 15, else the bytes themselves.
u32 PointerToOffset(u16 pointer) {
    if ((pointer & TUNDRO_NVM_FW_PTR_UNITS) != 0) {
        return static_cast<u32>(pointer & TUNDRO_NVM_FW_PTR_MASK) * kUnitBytes;
    }
    return pointer;
}

// The first valid shadow-RAM bank of an image of at least two banks; NULL when neither is.
u8* ValidBank(u8* image) {
    for (u32 bank = 0; bank < 2; bank++) {
        u8* start = image + bank * HWA_T104_BANK_BYTES;
        if ((start[0] & TUNDRO_T104_BANK_VALID_MASK) == TUNDRO_T104_BANK_VALID) {
            return start;
        }
    }
    return NULL;
}

// The option ROM's size: at most 512 KB, ending at `limit` (the flash's or the image's end).
u32 OptionRomSize(u32 offset, u32 limit) {
    if (static_cast<u64>(offset) + HWA_T104_OPTION_ROM_BYTES <= limit) {
        return HWA_T104_OPTION_ROM_BYTES;
    }
    // An option ROM that starts at or past the end has nothing left.
    const u32 size = offset < limit ? limit - offset : 0;
    HwaMaskedDebugPrint(kMask, "Warning! OROM size decreased to 0x%x", size);
    return size;
}

HWA_STATUS Failed(const char* function, HWA_STATUS status) {
    HwaMaskedDebugPrint(kMask, "Error: %s returned %x\n", function, status);
    return status;
}

// A shadow-RAM bank's words (word n at bytes 2n and 2n + 1), allocated; NULL when memory is short.
u16* BankWords(const u8* bank, u32 bankBytes) {
    const u32 words = bankBytes / 2;
    u16* wordImage = static_cast<u16*>(HwaAllocateMemory(words * 2, __FILE__, __LINE__));
    if (wordImage != NULL) {
        for (u32 i = 0; i < words; i++) {
            wordImage[i] = static_cast<u16>(bank[2 * i] | bank[2 * i + 1] << 8);
        }
    }
    return wordImage;
}

// A shadow-RAM bank image goes in through the shadow RAM's word writes and a flash update, which writes
// the bank that is not valid and makes it valid last; the board's addresses stay unless asked. A bank the
// library `assembled` (the device's with a caller's part merged in) has its layout checked, not the
// checksum it carries; any other is checked whole, as it came.
HWA_STATUS WriteShadowRamImage(HWA_ADAPTER_HANDLE handle, const u8* bank, u32 bankBytes,
                               BOOLEAN takeAddresses, bool assembled) {
    const u32 words = bankBytes / 2;
    u16* wordImage = BankWords(bank, bankBytes);
    if (wordImage == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_EEPROM,
                        "Writing EEPROM portion of shared flash image.\n");
    const HWA_STATUS status =
        assembled ? _HwaTundroWriteAssembledEepromImage(handle, wordImage, words, takeAddresses, FALSE, NULL)
                  : HwaWriteSharedEepromImage(handle, wordImage, words, takeAddresses, FALSE, NULL);
    HwaFreeMemory(wordImage, __FILE__, __LINE__);
    return status;
}

// The shadow RAM as a module: its words go through the shadow RAM (the free area keeps the previous copy
// of the module last written there).
HWA_STATUS WriteShadowRamModule(HWA_ADAPTER_HANDLE handle, const u8* data, u32 bytes, bool assembled) {
    if (bytes > HWA_T104_BANK_BYTES || bytes % 2 != 0) {
        return HWA_PARAMETER_INVALID;
    }
    return WriteShadowRamImage(handle, data, bytes, FALSE, assembled) == HWA_SUCCESS
               ? HWA_SUCCESS
               : HWA_EEPROM_WRITE_FAILURE;
}

// Only once the new copy in the free area is whole does it become current: the module's pointer and the
// free area's are exchanged (for the PHY firmware they are the same word) and the checksums brought up to
// date when they held; where they did not, the exchanged words go into the NVM under the checksum word they
// found, which stays damaged (left in the shadow RAM alone, a power-on would bring the old pointers back
// with the update reported done). A step that fails puts the words back as they were; `current` says
// whether the target may have become current all the same (the words could not be put back).
HWA_STATUS MakeTargetCurrent(HWA_ADAPTER_HANDLE handle, u32 module, u32 target, bool checksumHeld,
                             bool* current) {
    const u32 targetWord = PointerWordOf(target);
    const u32 moduleWord = PointerWordOf(module);
    u16 targetPointer = 0;
    u16 modulePointer = 0;
    *current = false;
    if (HwaReadEeprom16(handle, targetWord, &targetPointer) != HWA_SUCCESS ||
        HwaReadEeprom16(handle, moduleWord, &modulePointer) != HWA_SUCCESS) {
        return HWA_EEPROM_READ_FAILED;
    }
    // A word write that fails has put its word back itself.
    if (HwaWriteEeprom16(handle, moduleWord, targetPointer) != HWA_SUCCESS) {
        return HWA_EEPROM_WRITE_FAILURE;
    }
    HWA_STATUS status = HwaWriteEeprom16(handle, targetWord, modulePointer) == HWA_SUCCESS
                            ? HWA_SUCCESS
                            : HWA_EEPROM_WRITE_FAILURE;
    if (status == HWA_SUCCESS && checksumHeld && _HwaTundroUpdateAllChecksums(handle) != HWA_SUCCESS) {
        status = HWA_MNG_CRC_CALCULATION_FAILED;
    }
    if (status == HWA_SUCCESS && !checksumHeld) {
        status = _HwaTundroCommitShadowRam(handle);
    }
    if (status != HWA_SUCCESS) {
        *current = HwaWriteEeprom16(handle, targetWord, targetPointer) != HWA_SUCCESS ||
                   HwaWriteEeprom16(handle, moduleWord, modulePointer) != HWA_SUCCESS;
    }
    return status;
}

} // namespace

HWA_STATUS _HwaTundroCheckModulePlace(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u32 bytes,
                                      u32 sectorBytes) {
    u32 flashSize = 0;
    u32 bankBytes = 0;
    if (sectorBytes == 0 || HwaGetFlashSize(handle, &flashSize) != HWA_SUCCESS ||
        HwaGetFlashModuleSize(handle, HWA_T104_MODULE_SHADOW_RAM, &bankBytes) != HWA_SUCCESS) {
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    const u64 start = offset - offset % sectorBytes;
    const u64 end = (u64(offset) + bytes + sectorBytes - 1) / sectorBytes * sectorBytes;
    bool clear = bytes != 0 && start >= 2 * u64(bankBytes) && end <= flashSize;
    u8 own = 0;
    if (HwaGetFlashModulePointerOffset(handle, module, &own) != HWA_SUCCESS) {
        own = 0;
    }
    for (u32 other = kFirstImageModule; clear && other <= kLastModule; other++) {
        u8 word = 0;
        u32 at = 0;
        u32 size = 0;
        if (other == module || !HwaIsFlashModuleSupported(handle, other) ||
            HwaGetFlashModulePointerOffset(handle, other, &word) != HWA_SUCCESS || word == own ||
            HwaGetFlashModuleOffset(handle, other, &at) != HWA_SUCCESS ||
            HwaGetFlashModuleSize(handle, other, &size) != HWA_SUCCESS) {
            continue; // a module without a place has nothing there to lose
        }
        clear = u64(at) + size <= start || at >= end;
    }
    if (!clear) {
        HwaMaskedDebugPrint(kMask, "Module %d place 0x%X + 0x%X reaches the shadow RAM or another module!\n",
                            static_cast<int>(module), offset, bytes);
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    return HWA_SUCCESS;
}

BOOLEAN _HwaT104IsFlashModuleSupported(HWA_ADAPTER_HANDLE handle, u32 module) {
    (void)handle;
    return module == HWA_T104_MODULE_SHADOW_RAM || PointerWordOf(module) != 0 ? TRUE : FALSE;
}

HWA_STATUS _HwaT104GetFlashModulePointerOffset(HWA_ADAPTER_HANDLE handle, u32 module, u8* word) {
    (void)handle;
    const u32 pointerWord = PointerWordOf(module);
    if (word == NULL || pointerWord == 0) {
        return HWA_PARAMETER_INVALID;
    }
    *word = static_cast<u8>(pointerWord);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaT104GetFlashModuleOffset(HWA_ADAPTER_HANDLE handle, u32 module, u32* byteOffset) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (byteOffset == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (module == HWA_T104_MODULE_SHADOW_RAM) {
        u32 control = 0;
        const HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
        const u32 reg = iface != NULL && iface->hw.mvals != NULL ? iface->hw.mvals->nvm_ctrl : TUNDRO_EEC;
        (void)HwaReadMacRegister32(handle, reg, &control);
        *byteOffset = (control & TUNDRO_EEC_SEC1VAL) != 0 ? HWA_T104_BANK_BYTES : 0;
        return HWA_SUCCESS;
    }
    const u32 pointerWord = PointerWordOf(module);
    if (pointerWord == 0) {
        return HWA_PARAMETER_INVALID;
    }
    u16 pointer = 0;
    const HWA_STATUS status = HwaReadEeprom16(handle, pointerWord, &pointer);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (PointerAbsent(pointer)) {
        HwaMaskedDebugPrint(kMask, "Shadow RAM pointer corrupted!\n");
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    *byteOffset = PointerToOffset(pointer);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaT104GetFlashModuleSize(HWA_ADAPTER_HANDLE handle, u32 module, u32* bytes) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (bytes == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    switch (module) {
    case HWA_T104_MODULE_SHADOW_RAM:
        *bytes = HWA_T104_BANK_BYTES;
        return HWA_SUCCESS;
    case HWA_T104_MODULE_OPTION_ROM: {
        u32 offset = 0;
        const HWA_STATUS status = _HwaT104GetFlashModuleOffset(handle, module, &offset);
        if (status != HWA_SUCCESS) {
            return status;
        }
        *bytes = OptionRomSize(offset, adapter->FlashInfo.ChipSize);
        return HWA_SUCCESS;
    }
    case HWA_T104_MODULE_PHY_FIRMWARE:
    case HWA_T104_MODULE_FIRMWARE:
    case HWA_T104_MODULE_FREE_AREA:
        *bytes = HWA_T104_MODULE_BYTES;
        return HWA_SUCCESS;
    default:
        return HWA_PARAMETER_INVALID;
    }
}

HWA_STATUS _HwaT104GetFlashModuleSizeFromBuffer(HWA_ADAPTER_HANDLE handle, u32 module, u8* image,
                                                u32 imageBytes, u32* bytes) {
    (void)image;
    if (module != HWA_T104_MODULE_OPTION_ROM) {
        return _HwaT104GetFlashModuleSize(handle, module, bytes);
    }
    if (bytes == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The option ROM's place still comes from the device's pointer.
    u32 offset = 0;
    const HWA_STATUS status = _HwaT104GetFlashModuleOffset(handle, module, &offset);
    if (status != HWA_SUCCESS) {
        return status;
    }
    *bytes = OptionRomSize(offset, imageBytes);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaT104GetModuleFromComboImage(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 imageBytes,
                                           u8** moduleStart, u32* moduleBytes) {
    const char* const self = "_HwaT104GetModuleFromComboImage";
    if (image == NULL || moduleStart == NULL || moduleBytes == NULL ||
        _HwaT104IsFlashModuleSupported(handle, module) == FALSE) {
        return Failed(self, HWA_PARAMETER_INVALID);
    }
    u32 size = 0;
    HWA_STATUS status = _HwaT104GetFlashModuleSizeFromBuffer(handle, module, image, imageBytes, &size);
    if (status != HWA_SUCCESS) {
        return Failed(self, status);
    }
    if (imageBytes < HWA_T104_MIN_IMAGE_BYTES) {
        HwaMaskedDebugPrint(kMask, "Given image is too small!\n");
        return Failed(self, HWA_FLASH_IMAGE_BAD);
    }
    u8* bank = ValidBank(image);
    if (bank == NULL) {
        HwaMaskedDebugPrint(kMask, "No valid Shadow RAM bank found in image!\n");
        return Failed(self, HWA_FLASH_IMAGE_BAD);
    }
    if (module == HWA_T104_MODULE_SHADOW_RAM) {
        *moduleStart = bank;
        *moduleBytes = HWA_T104_BANK_BYTES;
        return HWA_SUCCESS;
    }
    const u32 at = static_cast<u32>(bank - image) + 2u * PointerWordOf(module);
    if (at + 1u >= imageBytes) {
        return Failed(self, HWA_FLASH_IMAGE_BAD);
    }
    const u16 pointer = static_cast<u16>(image[at] | image[at + 1] << 8);
    if (PointerAbsent(pointer)) {
        *moduleBytes = 0;
        HwaMaskedDebugPrint(kMask, "Pointer for module %d is empty\n", static_cast<int>(module));
        return Failed(self, HWA_FLASH_REGION_EMPTY);
    }
    const u32 offset = PointerToOffset(pointer);
    if (static_cast<u64>(offset) + size > imageBytes) {
        *moduleBytes = 0;
        HwaMaskedDebugPrint(kMask,
                            "Corrupted image detected!\nModuleOffset + ModuleSize exceeds buffer size\n");
        return Failed(self, HWA_FLASH_IMAGE_BAD);
    }
    *moduleStart = image + offset;
    *moduleBytes = size;
    status = HWA_SUCCESS;
    return status;
}

HWA_STATUS _HwaT104ReadFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer, u32 bytes) {
    const char* const self = "_HwaT104ReadFlashModule";
    u32 size = 0;
    if (buffer == NULL || _HwaT104IsFlashModuleSupported(handle, module) == FALSE ||
        _HwaT104GetFlashModuleSize(handle, module, &size) != HWA_SUCCESS || size == 0 || offset >= size) {
        return Failed(self, HWA_PARAMETER_INVALID);
    }
    std::memset(buffer, 0xFF, bytes);
    if (static_cast<u64>(offset) + bytes > size) {
        bytes = size - offset;
        HwaMaskedDebugPrint(
            kMask, "Warning: Requested Offset+BufferSize overlaps module size.\nRead size reduced to %d\n",
            static_cast<int>(bytes));
    }
    u32 flashOffset = 0;
    HWA_STATUS status = _HwaT104GetFlashModuleOffset(handle, module, &flashOffset);
    if (status != HWA_SUCCESS) {
        return Failed(self, status);
    }
    HwaMaskedDebugPrint(kMask, "Requested to read Module=%d of size=0x%X from offset=0x%X\n",
                        static_cast<int>(module), size, flashOffset);
    u32 flashSize = 0;
    if (HwaGetFlashSize(handle, &flashSize) != HWA_SUCCESS || flashSize == 0 ||
        static_cast<u64>(offset) + flashOffset + bytes > flashSize) {
        HwaMaskedDebugPrint(kMask, "Error: Requested read region overlaps flash size!\n");
        return Failed(self, HWA_PARAMETER_INVALID);
    }
    status = HwaMemReadFlashData(handle, flashOffset + offset, bytes, buffer, NULL);
    if (status != HWA_SUCCESS) {
        return Failed(self, status);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaT104WriteFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, const u8* data, const u32* bytes) {
    const char* const self = "_HwaT104WriteFlashModule";
    if (data == NULL || bytes == NULL || _HwaT104IsFlashModuleSupported(handle, module) == FALSE) {
        return Failed(self, HWA_PARAMETER_INVALID);
    }
    // Nothing to write: making the free area current would put whatever it holds in the module's place.
    if (*bytes == 0) {
        return Failed(self, HWA_PARAMETER_INVALID);
    }
    // The shadow RAM is not a module of the free area.
    if (module == HWA_T104_MODULE_SHADOW_RAM) {
        const HWA_STATUS status = WriteShadowRamModule(handle, data, *bytes, false);
        return status == HWA_SUCCESS ? status : Failed(self, status);
    }
    // The option ROM and the PHY firmware are written in place, every other module into the free area.
    const bool inPlace = module == HWA_T104_MODULE_OPTION_ROM || module == HWA_T104_MODULE_PHY_FIRMWARE;
    const u32 target = inPlace ? module : HWA_T104_MODULE_FREE_AREA;
    u32 targetOffset = 0;
    if (_HwaT104GetFlashModuleOffset(handle, target, &targetOffset) != HWA_SUCCESS) {
        return Failed(self, HWA_RESOURCE_UNAVAILABLE);
    }
    u32 targetSize = 0;
    if (_HwaT104GetFlashModuleSize(handle, target, &targetSize) != HWA_SUCCESS) {
        return Failed(self, HWA_FLASH_IMAGE_BAD);
    }
    if (targetSize < *bytes) {
        HwaMaskedDebugPrint(kMask, "Module too big for provisioning area.\n");
        return Failed(self, HWA_FLASH_TOO_SMALL);
    }
    // A module written in place may fill only its own sectors; the free area must be clear whole, since
    // its pointer is swapped into the module's.
    HWA_STATUS status = _HwaTundroCheckModulePlace(
        handle, target, targetOffset, inPlace ? *bytes : targetSize, HWA_TUNDRO_FLASH_SECTOR_BYTES);
    if (status != HWA_SUCCESS) {
        return Failed(self, status);
    }
    // The checksums are brought up to date after the exchange only when the NVM verified before it; a
    // check that could not read ends the update before anything is written.
    bool checksumHeld = false;
    status = _HwaTundroEepromChecksumHolds(handle, &checksumHeld);
    if (status != HWA_SUCCESS) {
        return Failed(self, status);
    }
    // What the target holds now goes back into it when the update fails, so that a refused update leaves
    // the flash as it was.
    u8* previous = static_cast<u8*>(HwaAllocateMemory(*bytes, __FILE__, __LINE__));
    if (previous == NULL) {
        return Failed(self, HWA_RESOURCE_ALLOCATION_FAILED);
    }
    status = HwaMemReadFlashData(handle, targetOffset, *bytes, previous, NULL);
    if (status != HWA_SUCCESS) {
        HwaFreeMemory(previous, __FILE__, __LINE__);
        return Failed(self, status);
    }
    HwaMaskedDebugPrint(kMask, "Writing new image to free area\n");
    bool targetCurrent = false;
    status = HwaWriteFlashRegion(handle, const_cast<u8*>(data), *bytes, targetOffset, NULL) == HWA_SUCCESS
                 ? HWA_SUCCESS
                 : HWA_FLASH_WRITE_FAILED;
    if (status == HWA_SUCCESS && module != HWA_T104_MODULE_OPTION_ROM) {
        status = MakeTargetCurrent(handle, module, target, checksumHeld, &targetCurrent);
    }
    // A target that may have become current keeps the new copy: putting the old bytes back there would
    // damage the module in use.
    if (status != HWA_SUCCESS && !targetCurrent) {
        (void)HwaWriteFlashRegion(handle, previous, *bytes, targetOffset, NULL);
    }
    HwaFreeMemory(previous, __FILE__, __LINE__);
    if (status != HWA_SUCCESS) {
        return Failed(self, status);
    }
    if (module == HWA_T104_MODULE_PHY_FIRMWARE) {
        (void)HwaReloadExternalPhyFirmware(handle);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaT104UpdateFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* data, u32 bytes) {
    const char* const self = "_HwaT104UpdateFlashModule";
    if (_HwaT104IsFlashModuleSupported(handle, module) == FALSE) {
        return Failed(self, HWA_WRONG_MODULE_FOR_DEVICE);
    }
    u32 size = 0;
    if (_HwaT104GetFlashModuleSize(handle, module, &size) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMask, "Error reading module size.\n");
        return Failed(self, HWA_FLASH_DOES_NOT_EXIST);
    }
    if (data == NULL) {
        return Failed(self, HWA_PARAMETER_INVALID);
    }
    if (offset >= size || size - offset < bytes) {
        HwaMaskedDebugPrint(kMask, "Error: Requested Offset+BufferSize overlaps module size.\n");
        return Failed(self, HWA_FLASH_IMAGE_BAD);
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (offset == 0) {
        status = _HwaT104WriteFlashModule(handle, module, data, &bytes);
    } else {
        // A part of the module: the whole module is read, merged and written again.
        u8* merged = static_cast<u8*>(HwaAllocateMemory(size, __FILE__, __LINE__));
        if (merged == NULL) {
            return Failed(self, HWA_RESOURCE_ALLOCATION_FAILED);
        }
        std::memset(merged, 0xFF, size);
        if (_HwaT104ReadFlashModule(handle, module, 0, merged, size) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMask, "Error reading module %d.\n", static_cast<int>(module));
            HwaFreeMemory(merged, __FILE__, __LINE__);
            return Failed(self, HWA_FLASH_READ_FAILED);
        }
        std::memcpy(merged + offset, data, bytes);
        status = module == HWA_T104_MODULE_SHADOW_RAM
                     ? WriteShadowRamModule(handle, merged, size, true)
                     : _HwaT104WriteFlashModule(handle, module, merged, &size);
        HwaFreeMemory(merged, __FILE__, __LINE__);
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMask, "Error writing module %d.\n", static_cast<int>(module));
        return Failed(self, HWA_FLASH_WRITE_FAILED);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaT104WriteProtectedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 imageBytes, u32 flags,
                                              HWA_PROGRESS_CALLBACK progress) {
    const char* const self = "_HwaT104WriteProtectedFlashImageEx";
    if (image == NULL) {
        return Failed(self, HWA_PARAMETER_INVALID);
    }
    u32 modules[kMaxImageModules];
    u32 count = 0;
    for (u32 module = kFirstImageModule; module <= kLastImageModule; module++) {
        if (_HwaT104IsFlashModuleSupported(handle, module) != FALSE) {
            modules[count++] = module;
        }
    }
    if (progress != NULL) {
        progress(0);
    }
    for (u32 index = 0; index < count; index++) {
        const u32 module = modules[index];
        if (module == HWA_T104_MODULE_OPTION_ROM && (flags & HWA_FLASH_WRITE_SKIP_MODULE_7) != 0) {
            continue;
        }
        u8* start = NULL;
        u32 bytes = 0;
        const HWA_STATUS found =
            _HwaT104GetModuleFromComboImage(handle, module, image, imageBytes, &start, &bytes);
        if (found == HWA_FLASH_REGION_EMPTY) {
            HwaMaskedDebugPrint(kMask, "Warning: Empty module pointer %x\n", module);
            continue;
        }
        if (found != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMask, "Error: Problem updating module %x\n", module);
            return Failed(self, HWA_FLASH_IMAGE_BAD);
        }
        if (bytes == 0) {
            continue; // an option ROM placed at the image's end: nothing of it to write
        }
        if (_HwaT104UpdateFlashModule(handle, module, 0, start, bytes) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMask, "Error: Problem updating module %x\n", module);
            return Failed(self, HWA_FLASH_MODULE_UPDATE_FAILED | module);
        }
        if (progress != NULL) {
            progress((index + 1) * 100 / count);
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaT104WriteSharedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 imageBytes, u32 flags,
                                           HWA_PROGRESS_CALLBACK progress) {
    const char* const self = "_HwaT104WriteSharedFlashImageEx";
    if (image == NULL) {
        return Failed(self, HWA_PARAMETER_INVALID);
    }
    u32 firmware = 0;
    if (_HwaT104GetFlashModuleOffset(handle, HWA_T104_MODULE_FIRMWARE, &firmware) ==
        HWA_SHADOW_RAM_POINTERS_CORRUPTED) {
        // No usable firmware pointer (a blank NVM, say): there is nothing to exchange pointers with, so
        // the whole image is written as it is.
        return HwaGenericWriteSharedFlashImage(handle, image, imageBytes, progress);
    }
    // The image's shadow RAM is found and checked before any module goes in: a bank the write would refuse
    // at the end would leave the new modules behind the old shadow RAM.
    u8* bank = NULL;
    u32 bankBytes = 0;
    if (_HwaT104GetModuleFromComboImage(handle, HWA_T104_MODULE_SHADOW_RAM, image, imageBytes, &bank,
                                        &bankBytes) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMask, "Error: Problem updating module %x\n", HWA_T104_MODULE_SHADOW_RAM);
        return Failed(self, HWA_FLASH_IMAGE_BAD);
    }
    u16* bankWords = BankWords(bank, bankBytes);
    if (bankWords == NULL) {
        return Failed(self, HWA_RESOURCE_ALLOCATION_FAILED);
    }
    const HWA_STATUS checked = _HwaTundroCheckEepromImage(handle, bankWords, bankBytes / 2);
    HwaFreeMemory(bankWords, __FILE__, __LINE__);
    if (checked != HWA_SUCCESS) {
        return Failed(self, checked == HWA_EEPROM_IMAGE_BAD ? HWA_FLASH_IMAGE_BAD : checked);
    }
    HWA_STATUS status = _HwaT104WriteProtectedFlashImageEx(handle, image, imageBytes, flags, progress);
    if (status != HWA_SUCCESS) {
        return Failed(self, status);
    }
    const BOOLEAN takeAddresses = (flags & HWA_FLASH_WRITE_MAC_ADDRESS) != 0 ? TRUE : FALSE;
    status = WriteShadowRamImage(handle, bank, bankBytes, takeAddresses, false);
    if (status == HWA_RESOURCE_ALLOCATION_FAILED) {
        return Failed(self, status);
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMask, "Error: Problem updating module %x\n", HWA_T104_MODULE_SHADOW_RAM);
        return Failed(self, HWA_EEPROM_WRITE_FAILURE);
    }
    return HWA_SUCCESS;
}
