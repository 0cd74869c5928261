// The fourth generation's flash modules, image validation and combination-image update.
#include "tundro_t105_flash.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/tundro_api.h"
#include "shared/tundro_common.h"
#include "shared/tundro_regs.h"
#include "shared/tundro_t104.h"
#include "tundro_eeprom.h"
#include "tundro_eeprom_image.h"
#include "tundro_flash_hostif.h"
#include "tundro_i.h"
#include "tundro_t104_flash.h"

namespace {

constexpr u32 kShadowRamModule = 0;
constexpr u32 kOptionRomModule = 7;
constexpr u32 kModule9 = 9;
constexpr u32 kModule12 = 12;
constexpr u32 kFirmwareModule = 20;
constexpr u32 kModule21 = 21;
constexpr u32 kFpaModule = 29;
constexpr u32 kFirstImageModule = 1;
constexpr u32 kLastImageModule = 26;
constexpr u32 kModule12Bytes = 2048;
constexpr u32 kModule21Bytes = 8192;
constexpr u8 kPointerOptionRom = 0x05;
constexpr u8 kPointerModule9 = 0x04;
constexpr u8 kPointerModule12 = 0x4D;
constexpr u8 kPointerFirmware = 0x3A;
constexpr u8 kPointerFpa = 0x40;
constexpr u16 kPointerUnits = 0x8000;
constexpr u16 kPointerMask = 0x7FFF;
constexpr u8 kBankValidMask = 0xC0;
constexpr u8 kBankValid = 0x40;
// Module 9: the word its bytes 1534 (high) and 1535 (low) go to after an update.
constexpr u32 kModule9VersionWord = 0x19;
constexpr u32 kModule9VersionHigh = 1534;
constexpr u32 kModule9VersionLow = 1535;
constexpr HWA_DEBUG_MASK kMaskFlash = HWA_DEBUG_FLASH;
constexpr HWA_DEBUG_MASK kMaskFlashEeprom = HWA_DEBUG_FLASH | HWA_DEBUG_EEPROM;

bool PointerAbsent(u16 pointer) {
    return pointer == 0 || pointer == TUNDRO_NVM_POINTER_ABSENT;
}

u32 PointerToBytes(u16 pointer) {
    return (pointer & kPointerUnits) != 0 ? u32(pointer & kPointerMask) * HWA_T105_MODULE_UNIT_BYTES
                                          : pointer;
}

u16 ImageWord(const u8* bank, u32 word) {
    return u16(bank[2 * word] | bank[2 * word + 1] << 8);
}

// The first valid shadow-RAM bank of an image of at least two banks; NULL when none is valid.
const u8* ValidBank(const u8* image) {
    for (u32 bank = 0; bank < 2; bank++) {
        const u8* start = image + bank * HWA_T105_BANK_BYTES;
        if ((start[0] & kBankValidMask) == kBankValid) {
            return start;
        }
    }
    return NULL;
}

u32 ReadLe(const u8* bytes, u32 width) {
    u32 value = 0;
    for (u32 i = 0; i < width; i++) {
        value |= u32(bytes[i]) << (8 * i);
    }
    return value;
}

// Bit 9 of the SW/FW register marks an image update in progress for every agent; it is tested and set,
// and cleared, while the NVM resource and the register semaphore are held, so two agents cannot both
// find it clear.
enum class UpdateMark { Taken, Busy, Unavailable };

UpdateMark TakeUpdateMark(tundro_hw* hw) {
    if (tundro_acquire_swfw_semaphore(hw, TUNDRO_SWFW_EEPROM) != TUNDRO_SUCCESS) {
        return UpdateMark::Unavailable;
    }
    UpdateMark result = UpdateMark::Unavailable;
    if (tundro_get_swfw_sync_semaphore(hw) == TUNDRO_SUCCESS) {
        const u32 sync = tundro_read_reg(hw, hw->mvals->swfw_sync);
        if ((sync & TUNDRO_SWFW_IMAGE_UPDATE) != 0) {
            result = UpdateMark::Busy;
        } else {
            tundro_write_reg(hw, hw->mvals->swfw_sync, sync | TUNDRO_SWFW_IMAGE_UPDATE);
            result = UpdateMark::Taken;
        }
        tundro_release_swfw_sync_semaphore(hw);
    }
    tundro_release_swfw_semaphore(hw, TUNDRO_SWFW_EEPROM);
    return result;
}

void DropUpdateMark(tundro_hw* hw) {
    // The mark is cleared also when the semaphores cannot be had: a mark left behind would block every
    // later update until a power cycle.
    const bool resource = tundro_acquire_swfw_semaphore(hw, TUNDRO_SWFW_EEPROM) == TUNDRO_SUCCESS;
    const bool regsmp = resource && tundro_get_swfw_sync_semaphore(hw) == TUNDRO_SUCCESS;
    tundro_write_reg(hw, hw->mvals->swfw_sync,
                     tundro_read_reg(hw, hw->mvals->swfw_sync) & ~TUNDRO_SWFW_IMAGE_UPDATE);
    if (regsmp) {
        tundro_release_swfw_sync_semaphore(hw);
    }
    if (resource) {
        tundro_release_swfw_semaphore(hw, TUNDRO_SWFW_EEPROM);
    }
}

HWA_STATUS ComboFailed(HWA_STATUS status) {
    HwaMaskedDebugPrint(kMaskFlash, "Error: _HwaT105GetModuleFromComboImage returned %x\n", status);
    return status;
}

// One header field of a module in the flash against the same field in the image.
enum class FieldResult { Same, Differs, ReadFailed };
struct HeaderField {
    u32 check;
    u32 offset;
    u32 width;
    const char* readError;
    const char* mismatch;
};
constexpr HeaderField kCompared[] = {
    {HWA_T105_CHECK_MODULE_ID, HWA_T105_HEADER_MODULE_ID, 4,
     "ERROR 0x%X: Could not read LAD ModuleID for module %d\n",
     "ERROR 0x%X: LAD ModuleID for module %d do not match\n"},
    {HWA_T105_CHECK_MODULE_SIZE, HWA_T105_HEADER_SIZE, 4,
     "ERROR 0x%X: Could not read Module Size for module %d\n",
     "ERROR 0x%X: Module Size for module %d do not match\n"},
    {HWA_T105_CHECK_SECURITY_REVISION, HWA_T105_HEADER_SECURITY_REVISION, 4,
     "ERROR 0x%X: Could not read module %d Security Revision\n",
     "ERROR 0x%X: Module %d has Security Revision lower than one in running NVM\n"},
    {HWA_T105_CHECK_DEVICE_ID, HWA_T105_HEADER_DEVICE_ID, 2,
     "ERROR 0x%X: Could not read DeviceID for module %d\n",
     "ERROR 0x%X: Device ID for module %d do not match\n"},
    {HWA_T105_CHECK_KEY, HWA_T105_HEADER_KEY, HWA_T105_HEADER_KEY_BYTES,
     "ERROR 0x%X: Could not read module %d RSA Private Key\n",
     "ERROR 0x%X: RSA Private Key for module %d do not match\n"},
};

HWA_STATUS CompareField(HWA_ADAPTER_HANDLE handle, u32 module, const HeaderField& field, u32 base,
                        const u8* image) {
    u8 flash[HWA_T105_HEADER_KEY_BYTES] = {};
    HWA_STATUS status = HwaReadFlashModule(handle, module, base + field.offset, flash, field.width);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskFlash, field.readError, status, module);
        return status;
    }
    const u8* mine = image + base + field.offset;
    if (field.check == HWA_T105_CHECK_SECURITY_REVISION) {
        if (ReadLe(mine, 4) < ReadLe(flash, 4) &&
            _HwaTundroHostIfReadUpdateBehavior(handle) != HWA_TUNDRO_UPDATE_BEHAVIOR_ALLOW_LOWER_REVISION) {
            HwaMaskedDebugPrint(kMaskFlash, field.mismatch, HWA_LOWER_SECURITY_REVISION, module);
            return HWA_LOWER_SECURITY_REVISION;
        }
        return HWA_SUCCESS;
    }
    if (std::memcmp(mine, flash, field.width) != 0) {
        HwaMaskedDebugPrint(kMaskFlash, field.mismatch, HWA_FLASH_IMAGE_BAD, module);
        return HWA_FLASH_IMAGE_BAD;
    }
    return HWA_SUCCESS;
}

HWA_STATUS CheckFpaSize(HWA_ADAPTER_HANDLE handle, u8* image, u32 imageBytes) {
    u8* bank = NULL;
    u32 bankBytes = 0;
    HWA_STATUS status =
        _HwaT105GetModuleFromComboImage(handle, kShadowRamModule, image, imageBytes, &bank, &bankBytes);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskFlash, "ERROR 0x%X: Cannot get module %d from image\n", status,
                            kShadowRamModule);
        // The first bank stands in for a missing valid one.
        bank = imageBytes >= HWA_T105_BANK_BYTES ? image : NULL;
    }
    u8 pointerWord = 0;
    status = _HwaT105GetFlashModulePointerOffset(handle, kFpaModule, &pointerWord);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskFlash, "ERROR 0x%X: Cannot get FPA module %d pointer offset\n", status,
                            kFpaModule);
        return status;
    }
    u16 device = 0;
    status = HwaReadEeprom16(handle, pointerWord + 1u, &device);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskFlash, "ERROR 0x%X: Cannot get FPA module %d size\n", status, kFpaModule);
        return status;
    }
    if (bank == NULL || device != ImageWord(bank, pointerWord + 1u)) {
        HwaMaskedDebugPrint(kMaskFlash, "ERROR 0x%X: FPA Module %d size mismatch\n", HWA_FLASH_IMAGE_BAD,
                            kFpaModule);
        return HWA_FLASH_IMAGE_BAD;
    }
    return HWA_SUCCESS;
}

// An image longer than the flash is refused before any of it is read: its module pointers could name
// places the part does not have.
bool ImageFitsFlash(HWA_ADAPTER_HANDLE handle, const u8* image, u32 imageBytes) {
    u32 flashSize = 0;
    if (image == NULL || HwaGetFlashSize(handle, &flashSize) != HWA_SUCCESS || imageBytes > flashSize) {
        HwaMaskedDebugPrint(kMaskFlash, "Flash image doesn't fit flash device\n");
        return false;
    }
    return true;
}

HWA_STATUS WriteFlashModuleFailed(HWA_STATUS status) {
    HwaMaskedDebugPrint(kMaskFlash, "Error: _HwaT105WriteFlashModule returned %x\n", status);
    return status;
}

// The shadow-RAM words the firmware's module switches change: the pointer words of the modules the
// device has and the FPA's pointer and size. A shadow-RAM write takes them from the device, so that it
// never points a module back at a copy the firmware has given up (which later becomes the FPA and is
// overwritten). A word that names a module the device does not have is the image's data, and stays so.
struct SwitchedWord {
    u8 word;
    u32 module; // 0: a word every controller of the generation has
};
constexpr SwitchedWord kSwitchedWords[] = {{kPointerModule9, kModule9}, {kPointerOptionRom, 0},
                                           {kPointerFirmware, 0},       {kPointerFpa, 0},
                                           {HWA_T105_FPA_SIZE_WORD, 0}, {kPointerModule12, kModule12}};

HWA_STATUS PutDeviceModuleWords(HWA_ADAPTER_HANDLE handle, u16* words, u32 count) {
    for (const SwitchedWord& switched : kSwitchedWords) {
        if (switched.word >= count ||
            (switched.module != 0 && !HwaIsFlashModuleSupported(handle, switched.module))) {
            continue;
        }
        const HWA_STATUS status = HwaReadEeprom16(handle, switched.word, &words[switched.word]);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    return HWA_SUCCESS;
}

// The free area's bytes before a module is written into it, and putting them back when the firmware
// turned the module down (its switch did not happen: the free area is still where it was).
class FreeAreaCopy {
  public:
    FreeAreaCopy(HWA_ADAPTER_HANDLE handle, u32 offset, u32 bytes)
        : handle_(handle), offset_(offset), bytes_((bytes + 3) & ~3u) {
        copy_ = static_cast<u8*>(HwaAllocateMemory(bytes_, __FILE__, __LINE__));
        status_ = copy_ == NULL ? HWA_NOT_ENOUGH_SPACE
                                : _HwaTundroHostIfReadFlashData(handle_, offset_, bytes_, copy_, NULL);
    }
    ~FreeAreaCopy() {
        if (copy_ != NULL) {
            HwaFreeMemory(copy_, __FILE__, __LINE__);
        }
    }
    FreeAreaCopy(const FreeAreaCopy&) = delete;
    FreeAreaCopy& operator=(const FreeAreaCopy&) = delete;
    HWA_STATUS Status() const { return status_; }
    void PutBackUnlessSwitched() {
        u32 now = 0;
        if (_HwaT105GetFlashModuleOffset(handle_, kFpaModule, &now) == HWA_SUCCESS && now == offset_) {
            (void)HwaWriteFlashRegion(handle_, copy_, bytes_, offset_, NULL);
        }
    }

  private:
    HWA_ADAPTER_HANDLE handle_;
    u32 offset_;
    u32 bytes_;
    u8* copy_ = NULL;
    HWA_STATUS status_ = HWA_SUCCESS;
};

} // namespace

BOOLEAN _HwaT105IsFlashModuleSupported(HWA_ADAPTER_HANDLE handle, u32 module) {
    switch (module) {
    case kShadowRamModule:
    case kModule9:
    case kModule12:
    case kFirmwareModule:
    case kFpaModule:
        return TRUE;
    case kOptionRomModule: {
        u32 offset = 0;
        return _HwaT105GetFlashModuleOffset(handle, module, &offset) == HWA_SUCCESS ? TRUE : FALSE;
    }
    default:
        return FALSE;
    }
}

BOOLEAN _HwaT106IsFlashModuleSupported(HWA_ADAPTER_HANDLE handle, u32 module) {
    switch (module) {
    case kShadowRamModule:
    case kFirmwareModule:
    case kModule21:
    case kFpaModule:
        return TRUE;
    case kOptionRomModule: {
        u32 offset = 0;
        return _HwaT105GetFlashModuleOffset(handle, module, &offset) == HWA_SUCCESS ? TRUE : FALSE;
    }
    default:
        return FALSE;
    }
}

HWA_STATUS _HwaT105GetFlashModuleSize(HWA_ADAPTER_HANDLE handle, u32 module, u32* bytes) {
    if (bytes == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    switch (module) {
    case kShadowRamModule:
        *bytes = HWA_T105_BANK_BYTES;
        return HWA_SUCCESS;
    case kOptionRomModule:
    case kModule9:
    case kFirmwareModule:
    case kFpaModule: {
        u16 units = 0;
        const HWA_STATUS status = HwaReadEeprom16(handle, HWA_T105_FPA_SIZE_WORD, &units);
        if (status != HWA_SUCCESS) {
            return status;
        }
        if (PointerAbsent(units)) {
            HwaMaskedDebugPrint(kMaskFlash, "Shadow RAM FPA size corrupted!\n");
            return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
        }
        *bytes = u32(units) * HWA_T105_MODULE_UNIT_BYTES;
        return HWA_SUCCESS;
    }
    case kModule12:
        *bytes = kModule12Bytes;
        return HWA_SUCCESS;
    case kModule21:
        *bytes = kModule21Bytes;
        return HWA_SUCCESS;
    default:
        return HWA_PARAMETER_INVALID;
    }
}

HWA_STATUS _HwaT105GetFlashModuleSizeFromBuffer(HWA_ADAPTER_HANDLE, u32 module, u8* image, u32 imageBytes,
                                                u32* bytes) {
    if (bytes == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    switch (module) {
    case kShadowRamModule:
        *bytes = HWA_T105_BANK_BYTES;
        return HWA_SUCCESS;
    case kModule12:
        // As long as on the device: a module 12 the size of the FPA would never fit its own size check
        // when the image is written.
        *bytes = kModule12Bytes;
        return HWA_SUCCESS;
    case kOptionRomModule:
    case kModule9:
    case kFirmwareModule:
    case kFpaModule: {
        if (image == NULL || imageBytes < HWA_T105_MIN_IMAGE_BYTES) {
            return HWA_FLASH_IMAGE_BAD;
        }
        // The bank that supplies the image's pointers supplies its FPA size too.
        const u8* bank = ValidBank(image);
        const u16 units = ImageWord(bank != NULL ? bank : image, HWA_T105_FPA_SIZE_WORD);
        if (PointerAbsent(units)) {
            HwaMaskedDebugPrint(kMaskFlash, "Shadow RAM FPA size offset corrupted!\n");
            return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
        }
        *bytes = u32(units) * HWA_T105_MODULE_UNIT_BYTES;
        return HWA_SUCCESS;
    }
    case kModule21:
        *bytes = kModule21Bytes;
        return HWA_SUCCESS;
    default:
        return HWA_PARAMETER_INVALID;
    }
}

HWA_STATUS _HwaT105GetFlashModulePointerOffset(HWA_ADAPTER_HANDLE, u32 module, u8* word) {
    if (word == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    switch (module) {
    case kOptionRomModule:
        *word = kPointerOptionRom;
        return HWA_SUCCESS;
    case kModule9:
        *word = kPointerModule9;
        return HWA_SUCCESS;
    case kModule12:
        *word = kPointerModule12;
        return HWA_SUCCESS;
    case kFirmwareModule:
        *word = kPointerFirmware;
        return HWA_SUCCESS;
    case kModule21:
    case kFpaModule:
        *word = kPointerFpa;
        return HWA_SUCCESS;
    default:
        return HWA_PARAMETER_INVALID;
    }
}

HWA_STATUS _HwaT105GetFlashModuleOffset(HWA_ADAPTER_HANDLE handle, u32 module, u32* byteOffset) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (byteOffset == NULL || hw == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (module == kShadowRamModule) {
        *byteOffset =
            (tundro_read_reg(hw, hw->mvals->nvm_ctrl) & TUNDRO_EEC_SEC1VAL) != 0 ? HWA_T105_BANK_BYTES : 0;
        return HWA_SUCCESS;
    }
    if (module == kModule21) {
        return HWA_PARAMETER_INVALID;
    }
    u8 word = 0;
    if (_HwaT105GetFlashModulePointerOffset(handle, module, &word) != HWA_SUCCESS) {
        return HWA_PARAMETER_INVALID;
    }
    u16 pointer = 0;
    const HWA_STATUS status = HwaReadEeprom16(handle, word, &pointer);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (pointer == TUNDRO_NVM_POINTER_ABSENT) {
        HwaMaskedDebugPrint(kMaskFlash, "Shadow RAM pointer corrupted!\n");
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    *byteOffset = PointerToBytes(pointer);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaT105GetModuleFromComboImage(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 imageBytes,
                                           u8** moduleStart, u32* moduleBytes) {
    if (image == NULL || moduleStart == NULL || moduleBytes == NULL ||
        !HwaIsFlashModuleSupported(handle, module)) {
        return ComboFailed(HWA_PARAMETER_INVALID);
    }
    if (imageBytes < HWA_T105_MIN_IMAGE_BYTES) {
        HwaMaskedDebugPrint(kMaskFlash, "Given image is too small!\n");
        return ComboFailed(HWA_FLASH_IMAGE_BAD);
    }
    u32 size = 0;
    HWA_STATUS status = _HwaT105GetFlashModuleSizeFromBuffer(handle, module, image, imageBytes, &size);
    if (status != HWA_SUCCESS) {
        return ComboFailed(status);
    }
    const u8* bank = ValidBank(image);
    if (bank == NULL) {
        HwaMaskedDebugPrint(kMaskFlash, "No valid Shadow RAM bank found in image!\n");
        return ComboFailed(HWA_FLASH_IMAGE_BAD);
    }
    if (module == kShadowRamModule) {
        *moduleStart = image + (bank - image);
        *moduleBytes = size;
        return HWA_SUCCESS;
    }
    if (module == kOptionRomModule &&
        (ImageWord(bank, HWA_T105_OPTION_ROM_DISABLED_WORD) & HWA_T105_OPTION_ROM_DISABLED) != 0) {
        return ComboFailed(HWA_FLASH_REGION_EMPTY);
    }
    u8 word = 0;
    status = _HwaT105GetFlashModulePointerOffset(handle, module, &word);
    if (status != HWA_SUCCESS) {
        return ComboFailed(status);
    }
    // Module 21's pointer is always the first bank's.
    const u8* pointers = module == kModule21 ? image : bank;
    const u16 pointer = ImageWord(pointers, word);
    if (PointerAbsent(pointer)) {
        *moduleBytes = 0;
        HwaMaskedDebugPrint(kMaskFlash, "Pointer for module %d is empty\n", module);
        return ComboFailed(HWA_FLASH_REGION_EMPTY);
    }
    const u32 offset = PointerToBytes(pointer);
    if (u64(offset) + size > imageBytes) {
        *moduleBytes = 0;
        HwaMaskedDebugPrint(kMaskFlash,
                            "Corrupted image detected!\nModuleOffset + ModuleSize exceeds buffer size\n");
        return ComboFailed(HWA_FLASH_IMAGE_BAD);
    }
    if (module == kModule21 && image[offset] == 0xFF) {
        *moduleStart = NULL;
        *moduleBytes = 0;
        HwaMaskedDebugPrint(kMaskFlash, "Pointer for module %d is empty\n", module);
        return ComboFailed(HWA_FLASH_REGION_EMPTY);
    }
    *moduleStart = image + offset;
    *moduleBytes = size;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaT105ValidateImageForUpdate(HWA_ADAPTER_HANDLE handle, u32 checks, u8* image, u32 imageBytes) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaT105ValidateImageForUpdate");
    HWA_STATUS status = HWA_SUCCESS;
    if ((checks & HWA_T105_CHECK_FPA_SIZE) != 0) {
        status = CheckFpaSize(handle, image, imageBytes);
    }
    for (u32 module = kFirstImageModule; module <= kLastImageModule && status == HWA_SUCCESS; module++) {
        if (!HwaIsFlashModuleSupported(handle, module)) {
            continue;
        }
        u8* start = NULL;
        u32 size = 0;
        const HWA_STATUS taken =
            _HwaT105GetModuleFromComboImage(handle, module, image, imageBytes, &start, &size);
        if (taken == HWA_FLASH_REGION_EMPTY) {
            continue;
        }
        if (taken != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskFlash, "ERROR 0x%X: Cannot get module %d from image\n", taken, module);
            status = taken;
            break;
        }
        if (module == kModule21) {
            continue;
        }
        const u32 base = module == kOptionRomModule ? size - HWA_T105_OPTION_ROM_HEADER_FROM_END : 0;
        if (size < base + HWA_T105_HEADER_DEVICE_ID + 2) {
            // A module shorter than its header cannot be compared: the image is bad.
            status = HWA_FLASH_IMAGE_BAD;
            break;
        }
        for (const HeaderField& field : kCompared) {
            if ((checks & field.check) == 0) {
                continue;
            }
            status = CompareField(handle, module, field, base, start);
            if (status != HWA_SUCCESS) {
                break;
            }
        }
    }
    return status;
}

HWA_STATUS _HwaT105ReadFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer, u32 bytes) {
    auto failed = [](HWA_STATUS status) {
        HwaMaskedDebugPrint(kMaskFlash, "Error: _HwaT105ReadFlashModule returned %x\n", status);
        return status;
    };
    u32 size = 0;
    if (buffer == NULL || !HwaIsFlashModuleSupported(handle, module) ||
        _HwaT105GetFlashModuleSize(handle, module, &size) != HWA_SUCCESS || offset >= size) {
        return failed(HWA_PARAMETER_INVALID);
    }
    std::memset(buffer, 0xFF, bytes);
    if (u64(offset) + bytes > size) {
        bytes = size - offset;
        HwaMaskedDebugPrint(
            kMaskFlash,
            "Warning: Requested Offset+BufferSize overlaps module size.\nRead size reduced to %d\n", bytes);
    }
    u32 flashOffset = 0;
    HWA_STATUS status = _HwaT105GetFlashModuleOffset(handle, module, &flashOffset);
    if (status != HWA_SUCCESS) {
        return failed(status);
    }
    HwaMaskedDebugPrint(kMaskFlash, "Requested to read Module=%d of size=0x%X from offset=0x%X\n", module,
                        size, flashOffset);
    u32 flashSize = 0;
    if (HwaGetFlashSize(handle, &flashSize) != HWA_SUCCESS || flashSize == 0 ||
        u64(offset) + flashOffset + bytes >= flashSize) {
        HwaMaskedDebugPrint(kMaskFlash, "Error: Requested read region overlaps flash size!\n");
        return failed(HWA_PARAMETER_INVALID);
    }
    const u32 start = flashOffset + offset;
    const u32 whole = bytes & ~3u;
    if (whole != 0) {
        status = _HwaTundroHostIfReadFlashData(handle, start, whole, buffer, NULL);
        if (status != HWA_SUCCESS) {
            return failed(status);
        }
    }
    for (u32 i = whole; i < bytes; i++) {
        status = _HwaTundroHostIfReadFlash8(handle, start + i, &buffer[i]);
        if (status != HWA_SUCCESS) {
            return failed(status);
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaT105WriteFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, const u8* data, const u32* bytes) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL) {
        return WriteFlashModuleFailed(HWA_ADAPTER_HANDLE_INVALID);
    }
    if (hw->mac.limited_platform && module == kModule9) {
        return HWA_SUCCESS;
    }
    // Nothing to write is refused before the free area is touched: authenticating it would make whatever
    // stale copy it holds current in the module's place.
    if (!HwaIsFlashModuleSupported(handle, module) || data == NULL || bytes == NULL || *bytes == 0) {
        return WriteFlashModuleFailed(HWA_PARAMETER_INVALID);
    }
    u32 fpaOffset = 0;
    if (_HwaT105GetFlashModuleOffset(handle, kFpaModule, &fpaOffset) != HWA_SUCCESS) {
        return WriteFlashModuleFailed(HWA_RESOURCE_UNAVAILABLE);
    }
    u32 fpaBytes = 0;
    if (_HwaT105GetFlashModuleSize(handle, kFpaModule, &fpaBytes) != HWA_SUCCESS) {
        return WriteFlashModuleFailed(HWA_FLASH_DOES_NOT_EXIST);
    }
    if (fpaBytes < *bytes) {
        HwaMaskedDebugPrint(kMaskFlash, "Module too big for provisioning area.\n");
        return WriteFlashModuleFailed(HWA_FLASH_TOO_SMALL);
    }
    // The whole free area, as the device's words give it, is checked before anything is erased: the
    // firmware would authenticate and switch to whatever the write left there.
    HWA_STATUS status =
        _HwaTundroCheckModulePlace(handle, kFpaModule, fpaOffset, fpaBytes, HWA_T105_MODULE_UNIT_BYTES);
    if (status != HWA_SUCCESS) {
        return WriteFlashModuleFailed(status);
    }
    // The checksum is brought up to date after the switch only when it held before: recomputing it over
    // a damaged word would make a damaged NVM verify. A check that could not read the shadow RAM says
    // neither, and ends the update before anything is written.
    bool checksumHeld = false;
    status = _HwaTundroEepromChecksumHolds(handle, &checksumHeld);
    if (status != HWA_SUCCESS) {
        return WriteFlashModuleFailed(status);
    }
    HwaMaskedDebugPrint(kMaskFlash, "Upgrading NVM module - redirecting writes to 1st free area\n");
    u16* saved = NULL;
    u32 savedWords = 0;
    if (module == kFirmwareModule) {
        // The firmware switch brings the new firmware's shadow RAM; the device's own words go back after it.
        status = HwaGetEepromSize(handle, &savedWords);
        if (status != HWA_SUCCESS) {
            return WriteFlashModuleFailed(status);
        }
        saved = static_cast<u16*>(HwaAllocateMemory(savedWords * 2, __FILE__, __LINE__));
        if (saved == NULL) {
            return WriteFlashModuleFailed(HWA_NOT_ENOUGH_SPACE);
        }
        status = HwaReadEepromBuffer16(handle, 0, savedWords, saved);
        if (status != HWA_SUCCESS) {
            HwaFreeMemory(saved, __FILE__, __LINE__);
            return WriteFlashModuleFailed(status);
        }
    }
    HwaMaskedDebugPrint(kMaskFlash, "Writing new image to free area\n");
    const UpdateMark mark = TakeUpdateMark(hw);
    if (mark == UpdateMark::Busy) {
        HwaMaskedDebugPrint(kMaskFlash,
                            "Another image update in progress, wait until it's finished and retry\n");
        status = HWA_UPDATE_IN_PROGRESS;
    } else if (mark == UpdateMark::Unavailable) {
        status = HWA_TIMEOUT_ERROR;
    } else {
        // What the free area holds now goes back into it when the firmware turns the new copy down, so
        // that a refused update leaves the flash as it was.
        FreeAreaCopy previous(handle, fpaOffset, *bytes);
        status = previous.Status();
        if (status == HWA_SUCCESS) {
            status = HwaWriteFlashRegion(handle, const_cast<u8*>(data), *bytes, fpaOffset, NULL);
        }
        DropUpdateMark(hw);
        if (status != HWA_SUCCESS) {
            status = HWA_FLASH_WRITE_FAILED;
        } else {
            status = _HwaTundroHostIfAuthenticateModule(handle, module);
            if (status != HWA_SUCCESS) {
                previous.PutBackUnlessSwitched();
            }
        }
    }
    if (status == HWA_SUCCESS && module == kFirmwareModule) {
        HwaMaskedDebugPrint(kMaskFlash, "Reverting MAC Address and RW words\n");
        status = PutDeviceModuleWords(handle, saved, savedWords);
        // A checksum that did not hold before stays damaged: sealing the words put back would make the
        // damage verify.
        if (status == HWA_SUCCESS) {
            status = checksumHeld
                         ? _HwaTundroWriteAssembledEepromImage(handle, saved, savedWords, TRUE, FALSE, NULL)
                         : _HwaTundroRestoreUnsealedEepromImage(handle, saved, savedWords);
        }
    }
    const bool phyVersion = module == kModule9 && *bytes > kModule9VersionLow;
    u16 oldVersion = 0;
    bool versionWritten = false;
    if (status == HWA_SUCCESS && phyVersion) {
        status = HwaReadEeprom16(handle, kModule9VersionWord, &oldVersion);
        if (status == HWA_SUCCESS) {
            status = HwaWriteEeprom16(handle, kModule9VersionWord,
                                      u16(data[kModule9VersionHigh] << 8 | data[kModule9VersionLow]));
            versionWritten = status == HWA_SUCCESS;
        }
    }
    // The version word above and a switch that moves a pointer word the checksum covers against one it
    // does not (module 12's against the FPA's) leave a checksum that held stale: it is brought up to
    // date, so a sound NVM verifies after every module update. The firmware module's shadow RAM was
    // written whole above, sealed only when it held.
    if (status == HWA_SUCCESS && module != kFirmwareModule && checksumHeld &&
        HwaVerifyEepromChecksum(handle) != HWA_SUCCESS) {
        status = HwaUpdateEepromChecksum(handle);
    }
    // Where it did not hold, the version word goes into the NVM under the checksum word it found, which
    // stays damaged: left in the shadow RAM alone, the next power-on would lose it.
    if (status == HWA_SUCCESS && versionWritten && !checksumHeld) {
        status = _HwaTundroCommitShadowRam(handle);
    }
    // The switch has happened and cannot be taken back; the failure is answered. A version word whose
    // checksum could not be brought up to date goes back to what it was, which the checksum the firmware
    // left at the switch covers, so that the shadow RAM still verifies; one that could not go into the NVM
    // under a damaged checksum goes back too, so that the shadow RAM holds what the NVM does.
    if (status != HWA_SUCCESS && versionWritten &&
        (!checksumHeld || tundro_validate_eeprom_checksum(hw, NULL) != TUNDRO_SUCCESS)) {
        (void)HwaWriteEeprom16(handle, kModule9VersionWord, oldVersion);
    }
    if (status == HWA_SUCCESS && phyVersion) {
        (void)HwaReloadExternalPhyFirmware(handle);
    }
    if (saved != NULL) {
        HwaFreeMemory(saved, __FILE__, __LINE__);
    }
    return status == HWA_SUCCESS ? status : WriteFlashModuleFailed(status);
}

HWA_STATUS _HwaT105UpdateFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* data, u32 bytes) {
    auto failed = [](HWA_STATUS status) {
        HwaMaskedDebugPrint(kMaskFlash, "Error: _HwaT105UpdateFlashModule returned %x\n", status);
        return status;
    };
    if (!HwaIsFlashModuleSupported(handle, module)) {
        return failed(HWA_PARAMETER_INVALID);
    }
    u32 size = 0;
    if (_HwaT105GetFlashModuleSize(handle, module, &size) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskFlash, "Error reading module size.\n");
        return failed(HWA_FLASH_DOES_NOT_EXIST);
    }
    if (offset >= size || bytes > size - offset) {
        HwaMaskedDebugPrint(kMaskFlash, "Error: Requested Offset+BufferSize overlaps module size.\n");
        return failed(HWA_FLASH_IMAGE_BAD);
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (offset == 0) {
        status = _HwaT105WriteFlashModule(handle, module, data, &bytes);
    } else {
        u8* merged = static_cast<u8*>(HwaAllocateMemory(size, __FILE__, __LINE__));
        if (merged == NULL) {
            return failed(HWA_RESOURCE_ALLOCATION_FAILED);
        }
        std::memset(merged, 0xFF, size);
        if (HwaReadFlashModule(handle, module, 0, merged, size) != HWA_SUCCESS) {
            HwaFreeMemory(merged, __FILE__, __LINE__);
            HwaMaskedDebugPrint(kMaskFlash, "Error reading module %d.\n", module);
            return failed(HWA_FLASH_READ_FAILED);
        }
        if (data != NULL) {
            std::memcpy(merged + offset, data, bytes);
        }
        status = _HwaT105WriteFlashModule(handle, module, data != NULL ? merged : NULL, &size);
        HwaFreeMemory(merged, __FILE__, __LINE__);
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskFlash, "Error writing module %d.\n", module);
        return failed(HWA_FLASH_WRITE_FAILED);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaT105WriteProtectedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 imageBytes, u32 flags,
                                              HWA_PROGRESS_CALLBACK progress) {
    if (!ImageFitsFlash(handle, image, imageBytes)) {
        return HWA_FLASH_IMAGE_BAD;
    }
    u32 modules[kLastImageModule] = {};
    u32 count = 0;
    for (u32 module = kFirstImageModule; module <= kLastImageModule; module++) {
        if (HwaIsFlashModuleSupported(handle, module)) {
            modules[count++] = module;
        }
    }
    if (progress != NULL) {
        progress(0);
    }
    for (u32 index = 0; index < count; index++) {
        const u32 module = modules[index];
        if (module == kOptionRomModule && (flags & HWA_FLASH_WRITE_SKIP_MODULE_7) != 0) {
            continue;
        }
        u8* start = NULL;
        u32 size = 0;
        HWA_STATUS status = _HwaT105GetModuleFromComboImage(handle, module, image, imageBytes, &start, &size);
        if (status == HWA_FLASH_REGION_EMPTY) {
            HwaMaskedDebugPrint(kMaskFlash, "Warning: Empty module pointer %x\n", module);
        } else {
            if (status == HWA_SUCCESS) {
                status = _HwaT105UpdateFlashModule(handle, module, 0, start, size);
            }
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kMaskFlash, "Error: Problem updating module %x\n", module);
                const HWA_STATUS result = HWA_FLASH_MODULE_UPDATE_FAILED | module;
                HwaMaskedDebugPrint(kMaskFlash, "Error: _HwaT105WriteProtectedFlashImageEx returned %x\n",
                                    result);
                return result;
            }
        }
        if (progress != NULL) {
            progress(u64(index + 1) * 100 / count);
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaT105WriteFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 imageBytes,
                                   HWA_PROGRESS_CALLBACK progress) {
    return _HwaT105WriteProtectedFlashImageEx(handle, image, imageBytes, 0, progress);
}

HWA_STATUS _HwaT105WriteSharedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 imageBytes, u32 flags,
                                           HWA_PROGRESS_CALLBACK progress) {
    auto failed = [](HWA_STATUS status) {
        HwaMaskedDebugPrint(kMaskFlash, "Error: _HwaT105WriteSharedFlashImageEx returned %x\n", status);
        return status;
    };
    if (!ImageFitsFlash(handle, image, imageBytes)) {
        return failed(HWA_FLASH_IMAGE_BAD);
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (HwaGetNvmProgrammingMode(handle) == 0 && (flags & HWA_T105_WRITE_SKIP_VALIDATION) == 0) {
        status = HwaValidateImageForUpdate(handle, 0xFFFFFFFFu, image, imageBytes);
        if (status != HWA_SUCCESS) {
            return failed(status);
        }
    }
    u8* bank = NULL;
    u32 bankBytes = 0;
    status = _HwaT105GetModuleFromComboImage(handle, kShadowRamModule, image, imageBytes, &bank, &bankBytes);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMaskFlash, "Error: Problem updating module %x\n", kShadowRamModule);
        return failed(status);
    }
    const u32 count = bankBytes / 2;
    u16* words = static_cast<u16*>(HwaAllocateMemory(count * 2, __FILE__, __LINE__));
    if (words == NULL) {
        return failed(HWA_RESOURCE_ALLOCATION_FAILED);
    }
    for (u32 w = 0; w < count; w++) {
        words[w] = ImageWord(bank, w);
    }
    // The bank is checked as it came, before anything is written: the device's module words put into it
    // below move its checksum.
    status = _HwaTundroCheckEepromImage(handle, words, count);
    if (status == HWA_EEPROM_IMAGE_BAD) {
        status = HWA_FLASH_IMAGE_BAD;
    }
    const BOOLEAN takeAddresses = (flags & HWA_FLASH_WRITE_MAC_ADDRESS) != 0 ? TRUE : FALSE;
    // The FPA moves with every module the firmware switches to: the bank goes in with the device's FPA
    // (and module pointer) words before the modules and again after them.
    for (u32 pass = 0; pass < 2 && status == HWA_SUCCESS; pass++) {
        if (pass == 1) {
            status = _HwaT105WriteProtectedFlashImageEx(handle, image, imageBytes, flags, progress);
            if (status != HWA_SUCCESS) {
                break;
            }
        }
        status = PutDeviceModuleWords(handle, words, count);
        if (status == HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskFlashEeprom, "Writing EEPROM portion of shared flash image.\n");
            status = _HwaTundroWriteAssembledEepromImage(handle, words, count, takeAddresses, FALSE, NULL);
        }
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMaskFlash, "Error: Problem updating module %x\n", kShadowRamModule);
        }
    }
    HwaFreeMemory(words, __FILE__, __LINE__);
    return status == HWA_SUCCESS ? status : failed(status);
}
