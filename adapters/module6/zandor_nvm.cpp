// The switch-host NVM: a base configuration module at flash offset 0 points to module 23 (the endpoints'
// MAC records), module 24 and the two bank images (26 = bank A, 25 = bank B); byte 11 bit 0 and bytes
// 1-3 of the base module say which bank runs. Each module carries a 16-bit checksum; the base module's
// word at 126 folds in the active bank's image. A bank image is only ever written while it is inactive
// and becomes active once written, so a valid bank stays on the flash. New contents keep the board's own
// parts: the module pointers and bank state of the base module and the MAC records of module 23.
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_nvm.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "winlibraryos_i.h"
#include "zandor_i.h"
#include "zandor_nvm.h"
#include "zandor_queue.h"

namespace {

constexpr u32 kFlashMask = HWA_DEBUG_FLASH;
constexpr u32 kErrorMask = HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS;
constexpr u32 kMacRecords = 9;
constexpr u32 kExtraMacRecords = 4;
constexpr u32 kMacRecordsStart = 8;
constexpr u32 kExtraMacRecordsStart = 92;
constexpr u32 kMacChecksumOffset = 4094;
constexpr u32 kModule24ChecksumOffset = 4;
constexpr u32 kEmptyPointer = 0xFFFFFFu;
constexpr u32 kFirstModule = 0;
constexpr u32 kLastWrittenModule = HWA_ZANDOR_MODULE_BANK_A;

bool IsBank(u32 module) {
    return module == HWA_ZANDOR_MODULE_BANK_A || module == HWA_ZANDOR_MODULE_BANK_B;
}

bool HasPointer(u32 module) {
    return module >= HWA_ZANDOR_NVM_MAC_MODULE && module <= HWA_ZANDOR_MODULE_BANK_A;
}

u32 Get24(const u8* bytes) {
    return (static_cast<u32>(bytes[0]) << 16) | (static_cast<u32>(bytes[1]) << 8) | bytes[2];
}

void Put24(u8* bytes, u32 value) {
    bytes[0] = static_cast<u8>(value >> 16);
    bytes[1] = static_cast<u8>(value >> 8);
    bytes[2] = static_cast<u8>(value);
}

void Put16(u8* bytes, u16 value) {
    bytes[0] = static_cast<u8>(value);
    bytes[1] = static_cast<u8>(value >> 8);
}

u16 Get16(const u8* bytes) {
    return static_cast<u16>(bytes[0] | (bytes[1] << 8));
}

// A module's bytes in host memory, freed with the object.
struct ModuleBuffer {
    u8* Data = NULL;
    u32 Size = 0;
    ModuleBuffer() = default;
    ModuleBuffer(const ModuleBuffer&) = delete;
    ModuleBuffer& operator=(const ModuleBuffer&) = delete;
    ~ModuleBuffer() {
        if (Data != NULL) {
            HwaFreeMemory(Data, __FILE__, __LINE__);
        }
    }
    bool Allocate(u32 size) {
        Data = static_cast<u8*>(HwaAllocateMemory(size, __FILE__, __LINE__));
        Size = Data != NULL ? size : 0;
        return Data != NULL;
    }
};

// Reads module M whole from the flash into `buffer`; the messages are those of the checksum routines.
HWA_STATUS ReadWholeModule(HWA_ADAPTER_HANDLE handle, u32 module, ModuleBuffer* buffer) {
    u32 size = 0;
    HWA_STATUS status = HwaGetFlashModuleSize(handle, module, &size);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Error reading module size.\n");
        return status;
    }
    if (!buffer->Allocate(size)) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    status = HwaReadFlashModule(handle, module, 0, buffer->Data, size);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to read NVM Module %d.\n", module);
    }
    return status;
}

u32 ActiveBank(HWA_ADAPTER_HANDLE handle) {
    return _HwaZandorIsBankAActive(handle) ? HWA_ZANDOR_MODULE_BANK_A : HWA_ZANDOR_MODULE_BANK_B;
}

} // namespace

// ---- module layout
// -----------------------------------------------------------------------------------------------

BOOLEAN _HwaZandorIsFlashModuleSupported(HWA_ADAPTER_HANDLE handle, u32 module) {
    (void)handle;
    return (module >= HWA_ZANDOR_MODULE_BASE && module <= HWA_ZANDOR_MODULE_BANK_A) ||
                   module == HWA_ZANDOR_MODULE_ACTIVE
               ? TRUE
               : FALSE;
}

HWA_STATUS _HwaZandorGetFlashModulePointerOffset(HWA_ADAPTER_HANDLE handle, u32 module, u8* pointerOffset) {
    (void)handle;
    if (pointerOffset == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    switch (module) {
    case HWA_ZANDOR_MODULE_BASE:
        *pointerOffset = 0;
        return HWA_SUCCESS;
    case HWA_ZANDOR_NVM_MAC_MODULE:
        *pointerOffset = 13;
        return HWA_SUCCESS;
    case HWA_ZANDOR_MODULE_24:
        *pointerOffset = 17;
        return HWA_SUCCESS;
    case HWA_ZANDOR_MODULE_BANK_B:
        *pointerOffset = 25;
        return HWA_SUCCESS;
    case HWA_ZANDOR_MODULE_BANK_A:
        *pointerOffset = 21;
        return HWA_SUCCESS;
    default:
        return HWA_PARAMETER_INVALID;
    }
}

HWA_STATUS _HwaZandorGetModuleSizeByteOffset(u32 module, u8* offset) {
    if (offset == NULL || !HasPointer(module)) {
        return HWA_PARAMETER_INVALID;
    }
    u8 pointer = 0;
    (void)_HwaZandorGetFlashModulePointerOffset(NULL, module, &pointer);
    *offset = static_cast<u8>(pointer - 1); // the size byte sits just before the pointer
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorGetFlashModuleOffset(HWA_ADAPTER_HANDLE handle, u32 module, u32* offset) {
    if (offset == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (module == HWA_ZANDOR_MODULE_BASE) {
        *offset = 0;
        return HWA_SUCCESS;
    }
    if (!HasPointer(module)) {
        HwaMaskedDebugPrint(kFlashMask, "Error: Unknown module %d\n", module);
        return HWA_PARAMETER_INVALID;
    }
    u8 pointer = 0;
    (void)_HwaZandorGetFlashModulePointerOffset(handle, module, &pointer);
    u8 bytes[3] = {0, 0, 0};
    for (u32 i = 0; i < 3; i++) {
        (void)HwaReadFlash8(handle, pointer + i, &bytes[i]);
    }
    *offset = Get24(bytes);
    if (*offset == 0 || *offset == kEmptyPointer) {
        HwaMaskedDebugPrint(kFlashMask, "Pointer for module %d is empty\n", module);
        return HWA_FLASH_REGION_EMPTY;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorGetFlashModuleSize(HWA_ADAPTER_HANDLE handle, u32 module, u32* size) {
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (module == HWA_ZANDOR_MODULE_BASE) {
        *size = HWA_ZANDOR_BASE_MODULE_BYTES;
        return HWA_SUCCESS;
    }
    u8 sizeByte = 0;
    if (_HwaZandorGetModuleSizeByteOffset(module, &sizeByte) != HWA_SUCCESS) {
        return HWA_PARAMETER_INVALID;
    }
    u8 units = 0;
    (void)HwaReadFlash8(handle, sizeByte, &units);
    if (units == 0 || units == 0xFF) {
        HwaMaskedDebugPrint(kFlashMask, "Module %d size corrupted!\n", module);
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    *size = units * HWA_ZANDOR_MODULE_UNIT;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorGetFlashModuleSizeFromBuffer(HWA_ADAPTER_HANDLE handle, u32 module, u8* image,
                                                  u32 length, u32* size) {
    if (size == NULL || image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (module == HWA_ZANDOR_MODULE_BASE) {
        *size = HWA_ZANDOR_BASE_MODULE_BYTES;
        return HWA_SUCCESS;
    }
    u8 sizeByte = 0;
    if (_HwaZandorGetModuleSizeByteOffset(module, &sizeByte) != HWA_SUCCESS) {
        return HWA_PARAMETER_INVALID;
    }
    u8* base = NULL;
    u32 baseLength = 0;
    if (HwaGetModuleFromComboImage(handle, HWA_ZANDOR_MODULE_BASE, image, length, &base, &baseLength) !=
            HWA_SUCCESS ||
        base == NULL) {
        return HWA_RESOURCE_UNAVAILABLE;
    }
    if (sizeByte >= baseLength) {
        HwaMaskedDebugPrint(kFlashMask,
                            "Module size offset is higher than Base Configuration module size!\n");
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    const u8 units = base[sizeByte];
    if (units == 0 || units == 0xFF) {
        HwaMaskedDebugPrint(kFlashMask, "Module size value in Base Configuration module is corrupted!\n");
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    *size = units * HWA_ZANDOR_MODULE_UNIT;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorGetModuleFromComboImage(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length,
                                             u8** moduleData, u32* moduleSize) {
    HWA_STATUS status = HWA_SUCCESS;
    if (image == NULL || moduleData == NULL || moduleSize == NULL ||
        (module != HWA_ZANDOR_MODULE_BASE && !HasPointer(module))) {
        return HWA_PARAMETER_INVALID;
    }
    if (length < HWA_ZANDOR_BASE_MODULE_BYTES) {
        HwaMaskedDebugPrint(kFlashMask, "Given image is too small!\n");
        status = HWA_FLASH_IMAGE_BAD;
    } else {
        *moduleData = NULL;
        status = HwaGetFlashModuleSizeFromBuffer(handle, module, image, length, moduleSize);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Failed to get module %d from buffer!\n", module);
        } else if (module == HWA_ZANDOR_MODULE_BASE) {
            *moduleData = image;
        }
    }
    if (status == HWA_SUCCESS && module != HWA_ZANDOR_MODULE_BASE) {
        u8 pointerOffset = 0;
        (void)_HwaZandorGetFlashModulePointerOffset(handle, module, &pointerOffset);
        const u32 pointer = Get24(image + pointerOffset);
        if (pointer == 0 || pointer == kEmptyPointer) {
            *moduleSize = 0;
            HwaMaskedDebugPrint(kFlashMask, "Pointer for module %d is empty\n", module);
            status = HWA_FLASH_REGION_EMPTY;
        } else if (static_cast<u64>(pointer) + *moduleSize <= length) {
            *moduleData = image + pointer;
        } else if (module == HWA_ZANDOR_MODULE_BANK_B && pointer < length) {
            // The last module of an image may be cut short; a module starting beyond the image is not.
            *moduleSize = length - pointer;
            *moduleData = image + pointer;
        } else {
            *moduleSize = 0;
            HwaMaskedDebugPrint(kFlashMask,
                                "Corrupted image detected! ModuleOffset + ModuleSize exceeds buffer size\n");
            status = HWA_FLASH_IMAGE_BAD;
        }
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Error: _HwaZandorGetModuleFromComboImage returned %x\n", status);
    }
    return status;
}

BOOLEAN _HwaZandorIsBankAActive(HWA_ADAPTER_HANDLE handle) {
    u8 select = 0;
    if (HwaReadFlash8(handle, HWA_ZANDOR_BANK_BYTE, &select) != HWA_SUCCESS) {
        return TRUE;
    }
    return (select & 1u) == 0 ? TRUE : FALSE;
}

// ---- reading and writing modules
// ---------------------------------------------------------------------------------

HWA_STATUS _HwaZandorReadFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer,
                                     u32 length) {
    u32 size = 0;
    HWA_STATUS status = HWA_SUCCESS;
    if (buffer == NULL || !_HwaZandorIsFlashModuleSupported(handle, module) ||
        HwaGetFlashModuleSize(handle, module, &size) != HWA_SUCCESS || offset >= size) {
        status = HWA_PARAMETER_INVALID;
    } else {
        std::memset(buffer, 0xFF, length);
        if (size - offset < length) {
            length = size - offset;
            HwaMaskedDebugPrint(kFlashMask,
                                "Warning: Requested Offset+BufferSize overlaps module size.\nRead size "
                                "reduced to %d\n",
                                length);
        }
        u32 moduleOffset = 0;
        status = HwaGetFlashModuleOffset(handle, module, &moduleOffset);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Failed to obtain module offset for module %d\n", module);
        } else {
            HwaMaskedDebugPrint(kFlashMask, "Requested to read Module=%d of size=0x%X from offset=0x%X\n",
                                module, size, moduleOffset);
            u32 flashSize = 0;
            if (HwaGetFlashSize(handle, &flashSize) != HWA_SUCCESS ||
                static_cast<u64>(offset) + moduleOffset + length > flashSize) {
                HwaMaskedDebugPrint(kFlashMask, "Error: Requested read region overlaps flash size!\n");
                status = HWA_PARAMETER_INVALID;
            } else if (length != 0) {
                status = _HwaZandorReadFlashData(handle, moduleOffset + offset, buffer, &length, NULL);
            }
        }
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Error: _HwaZandorReadFlashModule returned %x\n", status);
    }
    return status;
}

HWA_STATUS _HwaZandorWriteFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u8* data, u32 length) {
    HWA_STATUS status = HWA_SUCCESS;
    u32 moduleOffset = 0;
    u32 size = 0;
    if (data == NULL || !_HwaZandorIsFlashModuleSupported(handle, module)) {
        status = HWA_PARAMETER_INVALID;
    } else if ((status = HwaGetFlashModuleOffset(handle, module, &moduleOffset)) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Could not get flash module offset.\n");
    } else if ((status = HwaGetFlashModuleSize(handle, module, &size)) != HWA_SUCCESS) {
        // the size routine said why
    } else if (length > size) {
        HwaMaskedDebugPrint(kFlashMask, "Module too big for module area.\n");
        status = HWA_FLASH_TOO_SMALL;
    } else {
        HwaMaskedDebugPrint(kFlashMask, "Upgrading NVM module %d\n", module);
        status = HwaWriteFlashRegion(handle, data, length, moduleOffset, NULL);
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Error: _HwaZandorWriteFlashModule returned %x\n", status);
    }
    return status;
}

// ---- checksums
// ---------------------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorGetModuleChecksumOffset(u32 module, u32* offset) {
    if (offset == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    switch (module) {
    case HWA_ZANDOR_MODULE_BASE:
        *offset = HWA_ZANDOR_BASE_CHECKSUM;
        return HWA_SUCCESS;
    case HWA_ZANDOR_NVM_MAC_MODULE:
        *offset = kMacChecksumOffset;
        return HWA_SUCCESS;
    case HWA_ZANDOR_MODULE_24:
        *offset = kModule24ChecksumOffset;
        return HWA_SUCCESS;
    default: // the bank images carry no checksum word of their own
        return HWA_WRONG_MODULE_FOR_DEVICE;
    }
}

HWA_STATUS _HwaZandorGetChecksumAreaSize(HWA_ADAPTER_HANDLE handle, u32 module, u32* size) {
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (module == HWA_ZANDOR_MODULE_BASE) {
        *size = HWA_ZANDOR_BASE_CHECKSUM;
        return HWA_SUCCESS;
    }
    if (!HasPointer(module)) {
        return HWA_WRONG_MODULE_FOR_DEVICE;
    }
    return HwaGetFlashModuleSize(handle, module, size);
}

// The checksum of a module's bytes as `data` holds them; the area of 23..26 is their size in the flash.
HWA_STATUS _HwaZandorCalculateModuleChecksum(HWA_ADAPTER_HANDLE handle, u32 module, const u8* data,
                                             u32 length, u16* checksum) {
    if (checksum == NULL || data == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *checksum = 0;
    u32 area = 0;
    const HWA_STATUS status = _HwaZandorGetChecksumAreaSize(handle, module, &area);
    if (status != HWA_SUCCESS) {
        if (status != HWA_WRONG_MODULE_FOR_DEVICE) {
            HwaMaskedDebugPrint(kFlashMask, "Could not get checksum area size.\n");
        }
        return status;
    }
    if (length < area) {
        HwaMaskedDebugPrint(kFlashMask, "Buffer too small.\n");
        return HWA_FLASH_IMAGE_BAD;
    }
    u32 own = 0;
    const bool hasOwn = _HwaZandorGetModuleChecksumOffset(module, &own) == HWA_SUCCESS;
    u32 sum = 0;
    for (u32 i = 0; i < area; i++) {
        if (!hasOwn || (i != own && i != own + 1)) {
            sum += data[i];
        }
    }
    *checksum = static_cast<u16>(sum + HWA_ZANDOR_CHECKSUM_BASE);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorGetModuleChecksum(HWA_ADAPTER_HANDLE handle, u32 module, u16* checksum) {
    if (checksum == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    ModuleBuffer own;
    HWA_STATUS status = ReadWholeModule(handle, module, &own);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u16 sum = 0;
    status = _HwaZandorCalculateModuleChecksum(handle, module, own.Data, own.Size, &sum);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to calculate checksum.\n");
        return status;
    }
    if (module == HWA_ZANDOR_MODULE_BASE || IsBank(module)) {
        const u32 partner = module == HWA_ZANDOR_MODULE_BASE ? ActiveBank(handle) : HWA_ZANDOR_MODULE_BASE;
        ModuleBuffer other;
        status = ReadWholeModule(handle, partner, &other);
        if (status != HWA_SUCCESS) {
            return status;
        }
        u16 partnerSum = 0;
        status = _HwaZandorCalculateModuleChecksum(handle, partner, other.Data, other.Size, &partnerSum);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Failed to calculate checksum.\n");
            return status;
        }
        sum = static_cast<u16>(sum + partnerSum - HWA_ZANDOR_CHECKSUM_BASE);
    }
    *checksum = sum;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorUpdateFlashModuleChecksum(HWA_ADAPTER_HANDLE handle, u32 module) {
    ModuleBuffer own;
    HWA_STATUS status = ReadWholeModule(handle, module, &own);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u16 sum = 0;
    status = _HwaZandorCalculateModuleChecksum(handle, module, own.Data, own.Size, &sum);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to calculate checksum.\n");
        return status;
    }
    ModuleBuffer other;
    if (module == HWA_ZANDOR_MODULE_BASE || IsBank(module)) {
        const u32 partner = module == HWA_ZANDOR_MODULE_BASE ? ActiveBank(handle) : HWA_ZANDOR_MODULE_BASE;
        status = ReadWholeModule(handle, partner, &other);
        if (status != HWA_SUCCESS) {
            return status;
        }
        u16 partnerSum = 0;
        status = _HwaZandorCalculateModuleChecksum(handle, partner, other.Data, other.Size, &partnerSum);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Failed to calculate checksum.\n");
            return status;
        }
        sum = static_cast<u16>(sum + partnerSum - HWA_ZANDOR_CHECKSUM_BASE);
    }
    if (IsBank(module)) {
        // A bank's checksum lives in the base module.
        Put16(other.Data + HWA_ZANDOR_BASE_CHECKSUM, sum);
        status = _HwaZandorWriteFlashModule(handle, HWA_ZANDOR_MODULE_BASE, other.Data, other.Size);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Failed to write module %d checksum.\n", HWA_ZANDOR_MODULE_BASE);
        }
        return status;
    }
    u32 at = 0;
    (void)_HwaZandorGetModuleChecksumOffset(module, &at);
    Put16(own.Data + at, sum);
    u32 moduleOffset = 0;
    status = HwaGetFlashModuleOffset(handle, module, &moduleOffset);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to get flash module %d offset.\n", module);
        return status;
    }
    const u32 length = own.Size < HWA_ZANDOR_MODULE_UNIT ? own.Size : HWA_ZANDOR_MODULE_UNIT;
    status = HwaWriteFlashRegion(handle, own.Data, length, moduleOffset, NULL);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to write module %d checksum.\n", module);
    }
    return status;
}

namespace {
constexpr u32 kChecksummedModules[] = {HWA_ZANDOR_MODULE_BASE, HWA_ZANDOR_NVM_MAC_MODULE,
                                       HWA_ZANDOR_MODULE_24};
}

HWA_STATUS _HwaZandorUpdateEepromChecksum(HWA_ADAPTER_HANDLE handle) {
    for (u32 module : kChecksummedModules) {
        const HWA_STATUS status = HwaUpdateFlashModuleChecksum(handle, module);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Error updating module %d checksum.\n", module);
            return status;
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorVerifyEepromChecksum(HWA_ADAPTER_HANDLE handle) {
    for (u32 module : kChecksummedModules) {
        u16 expected = 0;
        HWA_STATUS status = _HwaZandorGetModuleChecksum(handle, module, &expected);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Error getting module %d checksum.\n", module);
            return status;
        }
        u32 moduleOffset = 0;
        status = HwaGetFlashModuleOffset(handle, module, &moduleOffset);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Error getting module %d offset.\n", module);
            return status;
        }
        u32 at = 0;
        (void)_HwaZandorGetModuleChecksumOffset(module, &at);
        u16 stored = 0;
        status = HwaReadFlash16(handle, moduleOffset + at, &stored);
        if (status != HWA_SUCCESS) {
            return status;
        }
        if (stored != expected) {
            HwaMaskedDebugPrint(kFlashMask, "Checksum verification for module %d failed.\n", module);
            return HWA_FLASH_IMAGE_BAD;
        }
    }
    return HWA_SUCCESS;
}

// ---- keeping the board's parts
// -------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorPreserveModulePointers(HWA_ADAPTER_HANDLE handle, u8* baseModule) {
    if (baseModule == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u8 select = 0;
    (void)HwaReadFlash8(handle, HWA_ZANDOR_BANK_BYTE, &select);
    baseModule[HWA_ZANDOR_BANK_BYTE] =
        static_cast<u8>((baseModule[HWA_ZANDOR_BANK_BYTE] & ~1u) | (select & 1u));
    static constexpr u32 kOrder[] = {HWA_ZANDOR_NVM_MAC_MODULE, HWA_ZANDOR_MODULE_24,
                                     HWA_ZANDOR_MODULE_BANK_A, HWA_ZANDOR_MODULE_BANK_B};
    for (u32 module : kOrder) {
        u32 offset = 0;
        const HWA_STATUS status = HwaGetFlashModuleOffset(handle, module, &offset);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Failed to obtain module offset for module %d\n", module);
            return status;
        }
        u8 pointer = 0;
        (void)_HwaZandorGetFlashModulePointerOffset(handle, module, &pointer);
        Put24(baseModule + pointer, offset);
    }
    for (u32 i = 1; i <= 3; i++) {
        (void)HwaReadFlash8(handle, i, &baseModule[i]);
    }
    return HWA_SUCCESS;
}

// The board's MAC records are read where the flash keeps its own module 23 and written where the image
// puts its module 23: an image may place the module elsewhere than the board does.
HWA_STATUS _HwaZandorPreserveMacAddresses(HWA_ADAPTER_HANDLE handle, u8* image, u32 length) {
    u8 pointerOffset = 0;
    (void)_HwaZandorGetFlashModulePointerOffset(handle, HWA_ZANDOR_NVM_MAC_MODULE, &pointerOffset);
    if (image == NULL || length < static_cast<u32>(pointerOffset) + 3) {
        HwaMaskedDebugPrint(kFlashMask, "Module pointer points outside Buffer size boundry.\n");
        return HWA_FLASH_IMAGE_BAD;
    }
    const u32 target = Get24(image + pointerOffset);
    if (target == 0) {
        HwaMaskedDebugPrint(kFlashMask, "Pointer for module %d is empty\n", HWA_ZANDOR_NVM_MAC_MODULE);
        return HWA_FLASH_REGION_EMPTY;
    }
    u32 size = 0;
    HWA_STATUS status = HwaGetFlashModuleSize(handle, HWA_ZANDOR_NVM_MAC_MODULE, &size);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Error reading module size.\n");
        return status;
    }
    if (static_cast<u64>(target) + size > length) {
        HwaMaskedDebugPrint(kFlashMask, "Module pointer points outside Buffer size boundry.\n");
        return HWA_FLASH_IMAGE_BAD;
    }
    u32 source = 0;
    status = HwaGetFlashModuleOffset(handle, HWA_ZANDOR_NVM_MAC_MODULE, &source);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to obtain module offset for module %d\n",
                            HWA_ZANDOR_NVM_MAC_MODULE);
        return status;
    }
    for (u32 k = 0; k < kMacRecords + kExtraMacRecords; k++) {
        const u32 at =
            k < kMacRecords ? kMacRecordsStart + 8 * k : kExtraMacRecordsStart + 8 * (k - kMacRecords);
        for (u32 half = 0; half < 2; half++) {
            u32 value = 0;
            status = HwaReadFlash32(handle, source + at + 4 * half, &value);
            if (status != HWA_SUCCESS) {
                return status;
            }
            for (u32 b = 0; b < 4; b++) {
                image[target + at + 4 * half + b] = static_cast<u8>(value >> (8 * b));
            }
        }
    }
    u16 sum = 0;
    status = _HwaZandorCalculateModuleChecksum(handle, HWA_ZANDOR_NVM_MAC_MODULE, image + target, size, &sum);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to calculate module checksum.\n");
        return status;
    }
    Put16(image + target + kMacChecksumOffset, sum);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorSwitchActiveBank(HWA_ADAPTER_HANDLE handle, u32 module) {
    if (!IsBank(module)) {
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    HWA_STATUS status = HwaGetFlashModuleSize(handle, HWA_ZANDOR_MODULE_BASE, &size);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to get Base Configuration Module Size.\n");
        return status;
    }
    ModuleBuffer base;
    if (!base.Allocate(size)) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to allocate memory for Base Configuration Module.\n");
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    status = HwaReadFlashModule(handle, HWA_ZANDOR_MODULE_BASE, 0, base.Data, size);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to read Base Configuration Module.\n");
        return status;
    }
    base.Data[HWA_ZANDOR_BANK_BYTE] = static_cast<u8>((base.Data[HWA_ZANDOR_BANK_BYTE] & ~1u) |
                                                      (module == HWA_ZANDOR_MODULE_BANK_B ? 1u : 0u));
    u32 bank = 0;
    status = HwaGetFlashModuleOffset(handle, module, &bank);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to change active bank address.\n");
        return status;
    }
    Put24(base.Data + 1, bank);
    u32 baseOffset = 0;
    status = HwaGetFlashModuleOffset(handle, HWA_ZANDOR_MODULE_BASE, &baseOffset);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to get Base Configuration Module Offset.\n");
        return status;
    }
    status = HwaWriteFlashRegion(handle, base.Data, size, baseOffset, NULL);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Failed to write Base Configuration Module with new pointers.\n");
    }
    return status;
}

// ---- module and image writers
// --------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorUpdateFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* data,
                                       u32 length) {
    HWA_STATUS status = HWA_SUCCESS;
    ModuleBuffer merged;
    u8* buffer = data;
    u32 size = 0;
    if (!_HwaZandorIsFlashModuleSupported(handle, module) || data == NULL) {
        HwaMaskedDebugPrint(kFlashMask, "Error: Not supported module: %d.\n", module);
        status = HWA_PARAMETER_INVALID;
    } else if ((module == HWA_ZANDOR_MODULE_BANK_A || module == HWA_ZANDOR_MODULE_BANK_B) &&
               ActiveBank(handle) == module) {
        HwaMaskedDebugPrint(kFlashMask, "Error: Trying to overwrite active bank.\n");
        status = HWA_FLASH_WRITE_FAILED;
    } else if ((status = HwaGetFlashModuleSize(handle, module, &size)) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Error reading module size.\n");
    } else if (offset >= size || length > size - offset) {
        HwaMaskedDebugPrint(kFlashMask, "Error: Requested Offset+BufferSize overlaps module size.\n");
        status = HWA_FLASH_IMAGE_BAD;
    } else if (offset != 0 || module == HWA_ZANDOR_MODULE_BASE) {
        // A part of a module is merged into the module as the flash holds it and written whole. A new base
        // module gets the flash's pointers put in: that happens on a copy, never in the caller's data.
        const u32 whole = offset != 0 ? size : length;
        if (!merged.Allocate(whole)) {
            status = HWA_RESOURCE_ALLOCATION_FAILED;
        } else if (offset != 0 &&
                   (status = HwaReadFlashModule(handle, module, 0, merged.Data, size)) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Error reading module %d.\n", module);
        } else {
            std::memcpy(merged.Data + offset, data, length);
            buffer = merged.Data;
            length = whole;
        }
    }
    if (status == HWA_SUCCESS && module == HWA_ZANDOR_MODULE_BASE) {
        status = _HwaZandorPreserveModulePointers(handle, buffer);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Could not preserve modules pointers.\n");
        }
    }
    if (status == HWA_SUCCESS) {
        status = _HwaZandorWriteFlashModule(handle, module, buffer, length);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Error writing module %d.\n", module);
        }
    }
    if (status == HWA_SUCCESS && IsBank(module)) {
        status = _HwaZandorSwitchActiveBank(handle, module);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Error switching active module to %d.\n", module);
        }
    }
    if (status == HWA_SUCCESS) {
        status = HwaUpdateFlashModuleChecksum(handle, module);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Error updating module %d checksum.\n", module);
        }
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Error: _HwaZandorUpdateFlashModule returned %x\n", status);
    }
    return status;
}

// The whole image goes to the flash as it is, but in an order that never leaves a base module naming a
// bank that is not written yet: after the chip erase everything past the base module is programmed
// first and the base module (bank select, bank pointer, checksum) last. An erase that fails ends the
// write before anything is programmed.
HWA_STATUS _HwaZandorWriteFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 size, u32 flags,
                                       HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    if (image == NULL || size == 0) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    // The chip erase takes the board's image with it: an image whose base module names modules it does not
    // hold, or whose checksums do not match, would be written in its place and never verify.
    if ((flags & HWA_ZANDOR_WRITE_NO_VALIDATION) == 0) {
        status = HwaValidateImageForUpdate(handle, flags, image, size);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Error: NVM image file verification failed\n");
            return status;
        }
    }
    if ((flags & HWA_ZANDOR_WRITE_NO_MAC_KEEP) == 0) {
        status = _HwaZandorPreserveMacAddresses(handle, image, size);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kErrorMask, "Preserve MAC addresses failed!");
            return status;
        }
    }
    status = HwaEraseFlashImage(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kErrorMask, "Flash could not be erased\n");
        return status;
    }
    const u32 base = size < HWA_ZANDOR_BASE_MODULE_BYTES ? size : HWA_ZANDOR_BASE_MODULE_BYTES;
    if (size > base) {
        status = HwaWriteFlashRegionEx(handle, image + base, size - base, base, HWA_ZANDOR_WRITE_NO_ERASE,
                                       progress);
    }
    if (status == HWA_SUCCESS) {
        status = HwaWriteFlashRegionEx(handle, image, base, 0, HWA_ZANDOR_WRITE_NO_ERASE, NULL);
    }
    if (status == HWA_SUCCESS) {
        status = HwaUpdateEepromChecksum(handle);
    }
    return status;
}

HWA_STATUS _HwaZandorWriteFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 size,
                                     HWA_PROGRESS_CALLBACK progress) {
    return _HwaZandorWriteFlashImageEx(handle, image, size, 0, progress);
}

HWA_STATUS _HwaZandorWriteSharedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 size, u32 flags,
                                             HWA_PROGRESS_CALLBACK progress) {
    if (progress != NULL) {
        progress(0);
    }
    HWA_STATUS status = HWA_SUCCESS;
    if ((flags & HWA_ZANDOR_WRITE_NO_VALIDATION) == 0) {
        status = HwaValidateImageForUpdate(handle, flags, image, size);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Error: NVM image file verification failed\n");
        }
    }
    for (u32 module = kFirstModule; status == HWA_SUCCESS && module <= kLastWrittenModule; module++) {
        if (!HwaIsFlashModuleSupported(handle, module)) {
            continue;
        }
        if (module == HWA_ZANDOR_MODULE_24 && (flags & HWA_ZANDOR_WRITE_SKIP_MODULE_24) != 0) {
            HwaMaskedDebugPrint(kFlashMask, "Skipping update of module %x\n", module);
            continue;
        }
        if (IsBank(module) && ActiveBank(handle) == module) {
            continue;
        }
        if (module == HWA_ZANDOR_NVM_MAC_MODULE && (flags & HWA_ZANDOR_WRITE_NO_MAC_KEEP) == 0) {
            status = _HwaZandorPreserveMacAddresses(handle, image, size);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kFlashMask, "Error: Problem preserving mac addresses\n");
                break;
            }
        }
        u8* data = NULL;
        u32 length = 0;
        status = HwaGetModuleFromComboImage(handle, module, image, size, &data, &length);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Error: Problem getting module %x from file\n", module);
            break;
        }
        status = HwaUpdateFlashModule(handle, module, data, length);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Error: Problem updating module %x\n", module);
            break;
        }
        if (progress != NULL) {
            progress((module - 21) * 100 / 5);
        }
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "Error: _HwaZandorWriteSharedFlashImageEx returned %x\n", status);
    } else if (progress != NULL) {
        progress(100);
    }
    return status;
}

// ---- validation and verification
// --------------------------------------------------------------------------------

HWA_STATUS _HwaZandorValidateImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 size) {
    if (image == NULL || size <= HWA_ZANDOR_BANK_BYTE) {
        return HWA_FLASH_IMAGE_BAD;
    }
    if ((image[HWA_ZANDOR_BANK_BYTE] & 1u) != 0) {
        HwaMaskedDebugPrint(kFlashMask, "Error: Images with active bank B are not supported\n");
        return HWA_FLASH_IMAGE_BAD;
    }
    static constexpr u32 kValidated[] = {HWA_ZANDOR_MODULE_BASE, HWA_ZANDOR_MODULE_24};
    for (u32 module : kValidated) {
        u8* data = NULL;
        u32 length = 0;
        HWA_STATUS status = HwaGetModuleFromComboImage(handle, module, image, size, &data, &length);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Error: Problem getting module %x from file\n", module);
            return status;
        }
        u16 sum = 0;
        status = _HwaZandorCalculateModuleChecksum(handle, module, data, length, &sum);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Failed to calculate checksum.\n");
            return status;
        }
        if (module == HWA_ZANDOR_MODULE_BASE) {
            u8* bank = NULL;
            u32 bankLength = 0;
            status =
                HwaGetModuleFromComboImage(handle, HWA_ZANDOR_MODULE_BANK_A, image, size, &bank, &bankLength);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kFlashMask, "Error: Problem getting module %x from file\n", module);
                return status;
            }
            u16 bankSum = 0;
            status = _HwaZandorCalculateModuleChecksum(handle, HWA_ZANDOR_MODULE_BANK_A, bank, bankLength,
                                                       &bankSum);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kFlashMask, "Failed to calculate checksum.\n");
                return status;
            }
            sum = static_cast<u16>(sum + bankSum - HWA_ZANDOR_CHECKSUM_BASE);
        }
        u32 at = 0;
        (void)_HwaZandorGetModuleChecksumOffset(module, &at);
        if (Get16(data + at) != sum) {
            HwaMaskedDebugPrint(kFlashMask, "Module %x checksum verification in NVM file failed.\n", module);
            return HWA_FLASH_IMAGE_BAD;
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorValidateImageForUpdate(HWA_ADAPTER_HANDLE handle, u32 flags, u8* image, u32 length) {
    (void)flags;
    return _HwaZandorValidateImage(handle, image, length);
}

namespace {

// Bytes of a module that belong to the board or to the bank state, not to the image.
bool SkippedInVerification(u32 module, u32 at) {
    u32 own = 0;
    if (module != HWA_ZANDOR_MODULE_BANK_A &&
        _HwaZandorGetModuleChecksumOffset(module, &own) == HWA_SUCCESS && (at == own || at == own + 1)) {
        return true;
    }
    if (module == HWA_ZANDOR_MODULE_BASE) {
        return (at >= 1 && at <= 3) || at == HWA_ZANDOR_BANK_BYTE;
    }
    if (module == HWA_ZANDOR_NVM_MAC_MODULE) {
        return (at >= kMacRecordsStart && at < kMacRecordsStart + 8 * kMacRecords) ||
               (at >= kExtraMacRecordsStart && at < kExtraMacRecordsStart + 8 * kExtraMacRecords);
    }
    return false;
}

} // namespace

HWA_STATUS _HwaZandorVerifyNvmModule(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 module,
                                     u32* failingOffset, HWA_PROGRESS_CALLBACK progress) {
    (void)progress;
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (module == HWA_ZANDOR_MODULE_ACTIVE) {
        module = ActiveBank(handle);
    }
    u32 size = 0;
    HWA_STATUS status = HwaGetFlashModuleSize(handle, module, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    ModuleBuffer flash;
    if (!flash.Allocate(size)) {
        HwaMaskedDebugPrint(kFlashMask, "%s: Error 0x%X - memory allocation failed for module %d\n",
                            "_HwaZandorVerifyNvmModule", HWA_RESOURCE_ALLOCATION_FAILED, module);
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    u8* data = NULL;
    u32 dataLength = 0;
    status = HwaGetModuleFromComboImage(handle, module, image, length, &data, &dataLength);
    if (status == HWA_FLASH_REGION_EMPTY) {
        HwaMaskedDebugPrint(kFlashMask, "%s: Warning 0x%X - Module %d is empty\n",
                            "_HwaZandorVerifyNvmModule", status, module);
        return status;
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "%s: Error 0x%X - get module %d form NVM Image failed\n",
                            "_HwaZandorVerifyNvmModule", status, module);
        return status;
    }
    status = HwaReadFlashModule(handle, module, 0, flash.Data, size);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "%s: Error 0x%X - read module %d failed\n",
                            "_HwaZandorVerifyNvmModule", status, module);
        return status;
    }
    // An image module longer than the module in the flash differs where the flash's module ends.
    for (u32 at = 0; at < dataLength; at++) {
        if (at >= size || (!SkippedInVerification(module, at) && data[at] != flash.Data[at])) {
            if (failingOffset != NULL) {
                *failingOffset = at;
            }
            HwaMaskedDebugPrint(kFlashMask, "%s: Error 0x%X - module %d verification failed on offset 0x%X\n",
                                "_HwaZandorVerifyNvmModule", HWA_FLASH_IMAGE_BAD, module, at);
            return HWA_FLASH_IMAGE_BAD;
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorVerifyNvm(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, s32* failingModule,
                               u32* failingOffset, HWA_PROGRESS_CALLBACK progress) {
    for (u32 module = kFirstModule; module <= kLastWrittenModule; module++) {
        if (!HwaIsFlashModuleSupported(handle, module)) {
            continue;
        }
        if (module == HWA_ZANDOR_MODULE_BANK_A && !_HwaZandorIsBankAActive(handle)) {
            HwaMaskedDebugPrint(kFlashMask, "%s: Bank B cannot be active on properly configured device\n",
                                "_HwaZandorVerifyNvm");
            return HWA_FLASH_IMAGE_BAD;
        }
        if (module == HWA_ZANDOR_MODULE_BANK_B) {
            continue;
        }
        const HWA_STATUS status = HwaVerifyNvmModule(handle, image, length, module, failingOffset, NULL);
        if (status != HWA_SUCCESS) {
            if (failingModule != NULL) {
                *failingModule = static_cast<s32>(module);
            }
            HwaMaskedDebugPrint(kFlashMask, "%s: Error 0x%X - module %d verification failed\n",
                                "_HwaZandorVerifyNvm", status, module);
            return status;
        }
        if (progress != NULL) {
            progress(((module - 21) * 100 / 5) & 0xFF);
        }
    }
    return HWA_SUCCESS;
}

// ---- version and zIzare id
// ---------------------------------------------------------------------------------------

HWA_STATUS _HwaZandorGetNvmVersionString(HWA_ADAPTER_HANDLE handle, char* text) {
    if (text == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 value = 0;
    const HWA_STATUS status = HwaReadFlash32(handle, 4, &value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const u32 b5 = (value >> 8) & 0xFF;
    const u32 b6 = (value >> 16) & 0xFF;
    const u32 b7 = value >> 24;
    (void)HwaPrintStringFormattedSafe(text, 64, "%.02x.%02x.%.01x", b6, b7, b5 & 0x0F);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaZandorReadZIzareId(HWA_ADAPTER_HANDLE handle, u32* id) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    if (id == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = HwaReadFlash32(handle, HWA_ZANDOR_ZIZARE_ID_OFFSET, id);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "%s: Error reading ZIzareId: 0x%08x\n", "_HwaZandorReadZIzareId",
                            status);
        *id = 0xDEADBEAF;
    }
    return status;
}

HWA_STATUS _HwaZandorWriteZIzareId(HWA_ADAPTER_HANDLE handle, u32 id) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    const HWA_STATUS status = HwaWriteFlash32(handle, HWA_ZANDOR_ZIZARE_ID_OFFSET, id);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "%s: Error writing ZIzareId: 0x%08x\n", "_HwaZandorWriteZIzareId",
                            status);
    }
    return status;
}

HWA_STATUS _HwaZandorGetZIzareIdOffset(u32* offset) {
    if (offset == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *offset = HWA_ZANDOR_ZIZARE_ID_OFFSET;
    return HWA_SUCCESS;
}
