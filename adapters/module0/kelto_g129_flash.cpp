// Flash operations and NVM module map of the g129 and g131 parts.
//
// These parts reach their flash through the FLSW command engine of the register space. Their NVM is a
// set of modules that pointer words of the shadow RAM place in the flash: the two shadow-RAM banks in
// the first 8 KB, the option ROM right after them (g129, flash above 1 MB), the firmware, and a free
// area of the firmware's size into which a new firmware is written before the device adopts it. In the
// normal programming mode the device itself protects its firmware; region writes refuse the first
// 8 KB and the running firmware's module so that a caller cannot brick the part.
#include "kelto_g129_flash.h"

#include "device_api.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_flash.h"
#include "kelto_i.h"
#include "kelto_mactypes.h"
#include "shared/vesk_regs.h"

namespace {

// NVM size words count sectors of this length, and so do the pointers that carry the in-sectors
// flag. Both become byte values by multiplying with it.
constexpr u32 kSectorBytes = HWA_KELTO_FLASH_SECTOR_BYTES;
// Ten tries have nine pauses between them, because none follows the last one. The pauses alone add
// up to 9 x 800 ms = 7.2 s before the acquire gives up, on top of the time spent in the acquire
// calls themselves.
constexpr u32 kOwnershipTries = 10;
constexpr u32 kOwnershipPauseMs = 800;

// A size that cannot be read counts as a small flash. The callers then treat the module that needs
// the space (the g129 option ROM, the g131 firmware) as absent and do not pass the read error on.
// A flash of exactly the limit is not above it.
bool FlashAboveOneMegabyte(HWA_ADAPTER_HANDLE handle) {
    u32 size = 0;
    return HwaGetFlashSize(handle, &size) == HWA_SUCCESS && size > HWA_KELTO_OPTION_ROM_FLASH_MIN;
}

// An erased word and a zero word both mean that nothing is placed. The same test serves the
// free-area size word, where neither value is a usable count.
bool EmptyPointer(u16 word) {
    return word == 0 || word == HWA_KELTO_NVM_POINTER_EMPTY;
}

// Word 'index' of an image buffer (little-endian at byte 2 x index); false when the buffer ends first.
bool BufferWord(const u8* image, u32 length, u32 index, u16* value) {
    // The sum is made in 64 bits so that a large index cannot wrap and pass the test. Word 3 takes
    // bytes 6 and 7, so it needs 2 x 3 + 2 = 8 bytes: a buffer of 8 is accepted, one of 7 is
    // refused and *value keeps its old content.
    if ((u64)2 * index + 2 > length) {
        return false;
    }
    *value = (u16)(image[2 * index] | (image[2 * index + 1] << 8));
    return true;
}

// Only the signature bits under the mask decide; the other bits of the byte may hold anything.
bool BankSignatureValid(u8 value) {
    return (value & HWA_KELTO_IMAGE_BANK_SIGNATURE_MASK) == HWA_KELTO_IMAGE_BANK_SIGNATURE_VALID;
}

// The g131 firmware module sits below its pointer: by 128 KB without an option ROM, by 640 KB with one.
u32 G131FirmwareShift(u16 oromPointer) {
    return EmptyPointer(oromPointer) ? HWA_KELTO_G131_FW_SHIFT_NO_OROM : HWA_KELTO_G131_FW_SHIFT_OROM;
}

// The g131 firmware module's offset below its pointer. A pointer below the shift is a corrupted one (a
// module offset near 4 GB would put the protected window outside the flash), as the g129 option ROM's
// size refuses a pointer below the option ROM.
HWA_STATUS G131FirmwareOffset(u32 pointer, u16 oromPointer, u32* offset) {
    // The option-ROM pointer has to come from the same NVM contents as the firmware pointer, since
    // it picks the distance. Without an option ROM a pointer of 0x40000 gives 0x40000 - 0x20000 =
    // 0x20000; with one the shift is 0xA0000, and the same pointer is refused.
    const u32 shift = G131FirmwareShift(oromPointer);
    if (pointer < shift) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Could not read correct FW pointer!\n");
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    *offset = pointer - shift;
    return HWA_SUCCESS;
}

// The size follows from the presence of an option ROM, by the same test that picks the shift.
// Offset and size must be worked out from the same option-ROM word, or the firmware window they
// describe does not fit together.
u32 G131FirmwareSize(u16 oromPointer) {
    return EmptyPointer(oromPointer) ? HWA_KELTO_G131_FW_SIZE_NO_OROM : HWA_KELTO_G131_FW_SIZE_OROM;
}

// A pointer word of the shadow RAM that places a module: 0xFFFF is a corrupted pointer.
HWA_STATUS ReadModulePointer(HWA_ADAPTER_HANDLE handle, u32 word, u32* offset) {
    u16 value = 0;
    // A failed read keeps its own status here, so a caller can tell it from a pointer that was
    // read but is empty.
    const HWA_STATUS status = HwaReadEeprom16(handle, word, &value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (value == HWA_KELTO_NVM_POINTER_EMPTY) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Shadow RAM FPA pointer corrupted!\n");
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    *offset = _HwaKeltoDecodeNvmPointer(value);
    return HWA_SUCCESS;
}

// The firmware and free-area pointers, both readable and set; *lower receives the lower of the two.
HWA_STATUS ReadFirmwarePointers(HWA_ADAPTER_HANDLE handle, u32* lower) {
    u16 firmware = 0;
    // A read that fails and a word that is empty get the same answer, so the status of the read
    // itself is lost to the caller.
    if (HwaReadEeprom16(handle, HWA_KELTO_NVM_FW_POINTER, &firmware) != HWA_SUCCESS ||
        EmptyPointer(firmware)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Could not read correct FW pointer!\n");
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    u16 freeArea = 0;
    if (HwaReadEeprom16(handle, HWA_KELTO_NVM_FPA_POINTER, &freeArea) != HWA_SUCCESS ||
        EmptyPointer(freeArea)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Could not read correct Free Area pointer!\n");
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    // Both words are decoded before they are compared. One may count sectors while the other does
    // not, so the raw words would not be in flash order.
    const u32 a = _HwaKeltoDecodeNvmPointer(firmware);
    const u32 b = _HwaKeltoDecodeNvmPointer(freeArea);
    *lower = a < b ? a : b;
    return HWA_SUCCESS;
}

// Only the read can fail here. An empty word is a proper answer that means there is no option ROM,
// and the callers choose the firmware's shift and size by it, so it is handed on unjudged.
HWA_STATUS ReadOromPointerG131(HWA_ADAPTER_HANDLE handle, u16* value) {
    if (HwaReadEeprom16(handle, HWA_KELTO_NVM_OROM_POINTER_G131, value) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Could not read correct OROM pointer!\n");
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    return HWA_SUCCESS;
}

// The size word counts sectors: a word of 3 gives three sector lengths in bytes. Empty words are
// refused, so a success does not come with a size of 0. A failed read returns its own status,
// unlike the pointer reads above.
HWA_STATUS ReadFreeAreaSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    u16 units = 0;
    const HWA_STATUS status = HwaReadEeprom16(handle, HWA_KELTO_NVM_FPA_SIZE, &units);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (EmptyPointer(units)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Shadow RAM FPA size corrupted!\n");
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    *size = (u32)units * kSectorBytes;
    return HWA_SUCCESS;
}

// The lower of the image's firmware and free-area pointers (an option ROM ends there).
HWA_STATUS BufferFirmwarePointers(const u8* image, u32 length, u32* lower) {
    u16 firmware = 0;
    u16 freeArea = 0;
    // A buffer that ends before one of the words is a bad image, while a word that is there but
    // empty is a corrupted pointer. The two statuses keep a truncated file apart from a damaged
    // one.
    if (!BufferWord(image, length, HWA_KELTO_NVM_FW_POINTER, &firmware) ||
        !BufferWord(image, length, HWA_KELTO_NVM_FPA_POINTER, &freeArea)) {
        return HWA_FLASH_IMAGE_BAD;
    }
    if (EmptyPointer(firmware)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Could not read correct FW pointer!\n");
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    if (EmptyPointer(freeArea)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Could not read correct Free Area pointer!\n");
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    // As with the pointers read from the device, the comparison needs decoded offsets, because the
    // two words may use different units.
    const u32 a = _HwaKeltoDecodeNvmPointer(firmware);
    const u32 b = _HwaKeltoDecodeNvmPointer(freeArea);
    *lower = a < b ? a : b;
    return HWA_SUCCESS;
}

// The counterpart of ReadFreeAreaSize for an image: same unit, same refusal of empty words. The
// only other failure is a buffer too short to hold the word.
HWA_STATUS BufferFreeAreaSize(const u8* image, u32 length, u32* size) {
    u16 units = 0;
    if (!BufferWord(image, length, HWA_KELTO_NVM_FPA_SIZE, &units)) {
        return HWA_FLASH_IMAGE_BAD;
    }
    if (EmptyPointer(units)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Shadow RAM FPA size offset corrupted!\n");
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    *size = (u32)units * kSectorBytes;
    return HWA_SUCCESS;
}

// ---- shared between the two types ------------------------------------------------------------------------

HWA_STATUS ShadowRamOffsetInFlash(HWA_ADAPTER_HANDLE handle, u32* offset) {
    *offset = (_HwaReadMacReg(handle, VESK_EEC) & VESK_EEC_BANK1_VALID_G129) != 0
                  ? HWA_KELTO_SHADOW_RAM_MODULE_BYTES
                  : 0;
    // The device reports its valid bank in a register bit, so one of the two banks is always named
    // and there is no answer for 'no valid bank'. An image has no such bit, and the lookup below
    // has to test the signatures in its bytes.
    return HWA_SUCCESS;
}

// The first bank is tried first and wins when both carry a valid signature. The second is looked
// at only when the first is not valid or the buffer ends before its signature byte.
HWA_STATUS ShadowRamOffsetInBuffer(const u8* image, u32 length, u32* offset) {
    // The length must exceed the index of the signature byte, because a buffer of exactly that
    // length ends one byte before it. The test has to stand to the left of the read so that a
    // short image is not read past its end.
    if (length > HWA_KELTO_IMAGE_BANK_SIGNATURE_BYTE &&
        BankSignatureValid(image[HWA_KELTO_IMAGE_BANK_SIGNATURE_BYTE])) {
        *offset = 0;
        return HWA_SUCCESS;
    }
    // The second bank has the same layout as the first, one bank length further on, so its
    // signature byte moves by that length.
    const u32 bank1 = HWA_KELTO_SHADOW_RAM_MODULE_BYTES + HWA_KELTO_IMAGE_BANK_SIGNATURE_BYTE;
    if (length > bank1 && BankSignatureValid(image[bank1])) {
        *offset = HWA_KELTO_SHADOW_RAM_MODULE_BYTES;
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "No valid Shadow RAM bank found in image!\n");
    return HWA_FLASH_IMAGE_BAD;
}

// The pointer word of a pointer module of the image, decoded.
HWA_STATUS PointerModuleOffsetInBuffer(u32 module, u32 word, const u8* image, u32 length, u32* offset) {
    // The module number serves only the message; the word index alone picks the pointer.
    u16 value = 0;
    if (!BufferWord(image, length, word, &value)) {
        return HWA_FLASH_IMAGE_BAD;
    }
    // An empty pointer in an image means that the image does not bring this module, so the answer
    // is an empty region and not corrupted pointers.
    if (EmptyPointer(value)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Pointer for module %d is empty\n", (int)module);
        return HWA_FLASH_REGION_EMPTY;
    }
    *offset = _HwaKeltoDecodeNvmPointer(value);
    return HWA_SUCCESS;
}

// Answers TRUE whenever the firmware's place or size cannot be found out, so that a damaged NVM
// blocks region writes and does not open the firmware to them. The map brings the lookups of the
// right type; the geometry below is the same for both.
BOOLEAN IsProtectedRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length,
                          const HWA_KELTO_MODULE_MAP& map) {
    // Testing the start is enough for the head of the flash: a region that begins behind it cannot
    // reach back into it.
    if (offset < HWA_KELTO_PROTECTED_HEAD_BYTES) {
        return TRUE;
    }
    u32 moduleOffset = 0;
    if (map.GetOffset(handle, HWA_KELTO_MODULE_FIRMWARE, &moduleOffset) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error reading FLASH module offset");
        return TRUE;
    }
    u32 moduleSize = 0;
    if (map.GetSize(handle, HWA_KELTO_MODULE_FIRMWARE, &moduleSize) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error reading FLASH module size");
        return TRUE;
    }
    // Inclusive ends, in 64 bits so that neither end wraps.
    const s64 moduleStart = moduleOffset;
    const s64 moduleEnd = (s64)moduleOffset + moduleSize - 1;
    const s64 regionStart = offset;
    const s64 regionEnd = (s64)offset + length - 1;
    // The casts cut the 64-bit values down for the %x of the message only. The decision below
    // works on the full values.
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Protected module Start 0x%x, End 0x%x\n", (unsigned)moduleStart,
                        (unsigned)moduleEnd);
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Tried to write from 0x%x to 0x%x\n", (unsigned)regionStart,
                        (unsigned)regionEnd);
    // The write erases the whole sectors the region touches: a firmware that starts or ends inside one
    // of them is touched too, and a power cut between that erase and the write-back would cost it.
    const s64 sector = HWA_FLSW_SECTOR_BYTES;
    // The start is rounded down and the end up to sector borders. If a sector had 0x1000 bytes, a
    // write of 0x1000 bytes at 0x21800 would end at 0x227FF and erase 0x21000 to 0x22FFF. A
    // firmware that starts at 0x22C00 is then refused, although the write itself stops before it.
    const s64 erasedStart = regionStart / sector * sector;
    const s64 erasedEnd = (regionEnd / sector + 1) * sector - 1;
    // Two ranges with inclusive ends overlap exactly when each begins no later than the other
    // ends, so one shared byte is enough to refuse the write.
    if (moduleEnd >= erasedStart && moduleStart <= erasedEnd) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Tried to write to protected region!\n");
        return TRUE;
    }
    return FALSE;
}

// The handle is tested before the region, so that an invalid one is reported as such and not as a
// protected region. A region is refused or passed on as a whole: it is not cut down to the part
// that would be allowed.
HWA_STATUS WriteFlashRegionChecked(HWA_ADAPTER_HANDLE handle, u8* data, u32 length, u32 offset,
                                   HWA_PROGRESS_CALLBACK progress, const HWA_KELTO_MODULE_MAP& map) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (IsProtectedRegion(handle, offset, length, map)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Trying to write to protected region\n");
        return HWA_FLASH_REGION_PROTECTED;
    }
    return _HwaFlswWriteFlashRegion(handle, data, length, offset, progress);
}

// ---- the flash slots of the g129 and g131, as fill rows

BOOLEAN IsG129(const HWA_FILL_CONTEXT* context) {
    return context->Mac == HWA_KELTO_MAC_G129;
}
BOOLEAN IsG131(const HWA_FILL_CONTEXT* context) {
    return context->Mac == HWA_KELTO_MAC_G131;
}
// In this fill the context's Family field carries the NVM programming mode that SetFlashFunctions
// reads, not a device family. The row conditions therefore compare it with the programming mode
// values.
BOOLEAN NoFlash(const HWA_FILL_CONTEXT* context) {
    return context->Family == HWA_KELTO_NVM_MODE_NO_FLASH;
}
// Two devices keep no module map: a whole image is all they take.
BOOLEAN WholeImageDevice(const HWA_FILL_CONTEXT* context) {
    // The device id alone decides, whatever the programming mode is.
    return context->Adapter->DeviceId == HWA_KELTO_G129_WHOLE_IMAGE_DEVICE_A ||
           context->Adapter->DeviceId == HWA_KELTO_G129_WHOLE_IMAGE_DEVICE_B;
}
// In normal mode the device protects its firmware: no whole-flash erase or write, and region writes
// keep off the shadow RAM and the running firmware.
BOOLEAN NormalMode(const HWA_FILL_CONTEXT* context) {
    // The whole-image devices are left out so that they keep the whole-flash erase and write even
    // in normal mode. Their image write starts with an erase of the whole flash unless the
    // caller's flags forbid it.
    return context->Family == HWA_KELTO_NVM_MODE_NORMAL && !WholeImageDevice(context);
}
// Normal mode has one condition for each type because the checked region write and the
// verification it stores are different functions for the g129 and the g131.
BOOLEAN NormalModeG129(const HWA_FILL_CONTEXT* context) {
    return NormalMode(context) && IsG129(context);
}
BOOLEAN NormalModeG131(const HWA_FILL_CONTEXT* context) {
    return NormalMode(context) && IsG131(context);
}

// Each table names only some of the slots, and the language sets the members it does not name to
// null. A null in a Store table thus cannot be told from a slot that was left out, so an operation
// that has to go away needs an entry in a Clear list.
HWA_PARTIAL_TABLE_BEGIN
// What both types share: flash access through the FLSW registers, image and region writes.
constexpr HWA_ADAPTER_FUNCTIONS kFlswFlash = {
    .ReadFlash32 = _HwaFlswReadFlash32,
    .ReadFlash16 = _HwaFlswReadFlash16,
    .ReadFlash8 = _HwaFlswReadFlash8,
    .ReadFlashImage = _HwaFlswReadFlashImage,
    .FlashWriteEnable = _HwaFlswFlashWriteEnable,
    .FlashWriteDisable = _HwaFlswFlashWriteDisable,
    .WriteFlash32 = _HwaFlswWriteFlash32,
    .WriteFlash16 = _HwaFlswWriteFlash16,
    .WriteFlash8 = _HwaFlswWriteFlash8,
    .EraseFlashImage = _HwaG129EraseFlashmage,
    .EraseFlashRegion = HwaFlswEraseFlashRegion,
    .WriteFlashImage = _HwaG129WriteFlashImageDefault,
    .WriteFlashRegion = _HwaFlswWriteFlashRegion,
    .AcquireFlashOwnership = _HwaG129AcquireFlashOwnership,
    .ReleaseFlashOwnership = _HwaG129ReleaseFlashOwnership,
    .VerifyNvmModule = _HwaGenericVerifyNvmModule,
};
// The module map of each type.
constexpr HWA_ADAPTER_FUNCTIONS kG129Modules = {
    .IsFlashModuleSupported = _HwaG129IsFlashModuleSupported,
    .IsFlashModuleSigned = _HwaG129IsFlashModuleSigned,
    .GetFlashModuleSize = _HwaG129GetFlashModuleSize,
    .GetFlashModuleSizeFromBuffer = _HwaG129GetFlashModuleSizeFromBuffer,
    .GetFlashModulePointerOffset = _HwaG129GetFlashModulePointerOffset,
    .GetFlashModuleOffset = _HwaG129GetFlashModuleOffset,
    .ReadFlashModule = _HwaG129ReadFlashModule,
    .UpdateFlashModule = _HwaG129UpdateFlashModule,
    .WriteSharedFlashImageEx = _HwaG129WriteSharedFlashImageEx,
    .VerifyFlash = _HwaGenericVerifyFlash,
    .VerifyNvm = _HwaG129VerifyNvm,
};
// Unlike the g129 table this one names no IsFlashModuleSigned, and it stores the type's own flash
// verification from the start, where the g129 begins with the generic one.
constexpr HWA_ADAPTER_FUNCTIONS kG131Modules = {
    .IsFlashModuleSupported = _HwaG131IsFlashModuleSupported,
    .GetFlashModuleSize = _HwaG131GetFlashModuleSize,
    .GetFlashModuleSizeFromBuffer = _HwaG131GetFlashModuleSizeFromBuffer,
    .GetFlashModulePointerOffset = _HwaG131GetFlashModulePointerOffset,
    .GetFlashModuleOffset = _HwaG131GetFlashModuleOffset,
    .ReadFlashModule = _HwaG131ReadFlashModule,
    .UpdateFlashModule = _HwaG131UpdateFlashModule,
    .WriteSharedFlashImageEx = _HwaG131WriteSharedFlashImageEx,
    .VerifyFlash = _HwaG131VerifyFlash,
    .VerifyNvm = _HwaG131VerifyNvm,
};
// The shared image write goes straight to the whole-image writer, which takes the caller's flags,
// in place of the writer of the type's module table.
constexpr HWA_ADAPTER_FUNCTIONS kWholeImageWrite = {.WriteSharedFlashImageEx = _HwaG129WriteFlashImage};
// Puts the checked region write over the plain FLSW one, and the g129's own verification over the
// generic one that its module table stored.
constexpr HWA_ADAPTER_FUNCTIONS kNormalModeG129 = {
    .WriteFlashRegion = _HwaG129WriteFlashRegion,
    .VerifyFlash = _HwaG129VerifyFlash,
};
// Only the region write changes here, because the verification is the function the g131 module
// table has already stored.
constexpr HWA_ADAPTER_FUNCTIONS kNormalModeG131 = {
    .WriteFlashRegion = _HwaG131WriteFlashRegion,
    .VerifyFlash = _HwaG131VerifyFlash,
};

// Without flash nothing of the flash is left; a whole-image device has no module operations; normal mode
// takes the whole-flash erase and write away.
constexpr u16 kNoFlashSlots[] = {
    HWA_OPERATION_SLOT(ReadFlash8),         HWA_OPERATION_SLOT(ReadFlash16),
    HWA_OPERATION_SLOT(ReadFlash32),        HWA_OPERATION_SLOT(WriteFlash8),
    HWA_OPERATION_SLOT(WriteFlash16),       HWA_OPERATION_SLOT(WriteFlash32),
    HWA_OPERATION_SLOT(FlashWriteEnable),   HWA_OPERATION_SLOT(FlashWriteDisable),
    HWA_OPERATION_SLOT(EraseFlashImage),    HWA_OPERATION_SLOT(EraseFlashRegion),
    HWA_OPERATION_SLOT(WriteFlashImage),    HWA_OPERATION_SLOT(WriteSharedFlashImageEx),
    HWA_OPERATION_SLOT(WriteFlashRegion),   HWA_OPERATION_SLOT(IsFlashModuleSupported),
    HWA_OPERATION_SLOT(GetFlashModuleSize), HWA_OPERATION_SLOT(ReadFlashModule),
    HWA_OPERATION_SLOT(UpdateFlashModule),  HWA_OPERATION_SLOT(VerifyFlash),
    HWA_OPERATION_SLOT(VerifyNvm),          HWA_OPERATION_SLOT(VerifyNvmModule),
};
constexpr HWA_OPERATION_GROUP kNoFlash = HWA_OPERATION_GROUP_OF(kNoFlashSlots);
// WriteSharedFlashImageEx is not in this list, because the row that clears these slots stores a
// new function there.
constexpr u16 kModuleSlots[] = {
    HWA_OPERATION_SLOT(IsFlashModuleSupported),
    HWA_OPERATION_SLOT(GetFlashModuleSize),
    HWA_OPERATION_SLOT(ReadFlashModule),
    HWA_OPERATION_SLOT(UpdateFlashModule),
    HWA_OPERATION_SLOT(VerifyFlash),
    HWA_OPERATION_SLOT(VerifyNvm),
    HWA_OPERATION_SLOT(VerifyNvmModule),
};
constexpr HWA_OPERATION_GROUP kModules = HWA_OPERATION_GROUP_OF(kModuleSlots);
// The region erase and region write are not listed: in normal mode parts of the flash can still be
// updated, and the region write is exchanged for the checked one in the same row.
constexpr u16 kWholeFlashSlots[] = {HWA_OPERATION_SLOT(EraseFlashImage), HWA_OPERATION_SLOT(WriteFlashImage)};
constexpr HWA_OPERATION_GROUP kWholeFlash = HWA_OPERATION_GROUP_OF(kWholeFlashSlots);

// The rows, in the order they run (after the module's fill, with the programming mode read once).
constexpr HWA_FILL_ROW kFlashRows[] = {
    {.Applies = _HwaFillAlways, .Store = &kFlswFlash},
    {.Applies = IsG129, .Store = &kG129Modules},
    {.Applies = IsG131, .Store = &kG131Modules},
    {.Applies = NoFlash, .Clear = &kNoFlash},
    {.Applies = WholeImageDevice, .Clear = &kModules, .Store = &kWholeImageWrite},
    {.Applies = NormalModeG129, .Clear = &kWholeFlash, .Store = &kNormalModeG129},
    {.Applies = NormalModeG131, .Clear = &kWholeFlash, .Store = &kNormalModeG131},
};
HWA_PARTIAL_TABLE_END

void SetFlashFunctions(HWA_ADAPTER_STRUCTURE* adapter) {
    // One reading of the mode serves every row, so two rows cannot judge by different modes.
    const HWA_FILL_CONTEXT context = {adapter, _HwaKeltoGetLibraryMacType(adapter), 0,
                                      _HwaKeltoGetNvmProgrammingMode(adapter)};
    // Later rows build on earlier ones. For a g129 in normal mode the first row stores the plain
    // region write and the second the generic verification; the normal-mode row then clears the
    // whole-flash erase and write and stores the checked functions. If that row ran before the
    // first, the plain region write would end up in the slot and the firmware check would be gone.
    _HwaApplyFill(&adapter->Functions, &context, HWA_FILL_OF(kFlashRows));
}

} // namespace

// With the flag set the remaining bits count sectors, so a count of 5 gives five sector lengths in
// bytes; without it the word is the offset as it stands. Callers have to sort out empty words
// first: 0xFFFF has the flag bit set too and would decode to a large offset, not to an error.
u32 _HwaKeltoDecodeNvmPointer(u16 word) {
    if ((word & HWA_KELTO_NVM_POINTER_IN_SECTORS) != 0) {
        return (u32)(word & ~HWA_KELTO_NVM_POINTER_IN_SECTORS) * kSectorBytes;
    }
    return word;
}

// ---- operation fills --------------------------------------------------------------------------------------

void _HwaG129SetFlashFunctions(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    // An adapter of another type or an invalid handle leaves the operation table as it is, with no
    // error to the caller.
    if (adapter != NULL && _HwaKeltoGetLibraryMacType(adapter) == HWA_KELTO_MAC_G129) {
        SetFlashFunctions(adapter);
    }
}

void _HwaG131SetFlashFunctions(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    // Both types share SetFlashFunctions, where the row conditions pick the tables, so this test
    // only keeps other adapters out.
    if (adapter != NULL && _HwaKeltoGetLibraryMacType(adapter) == HWA_KELTO_MAC_G131) {
        SetFlashFunctions(adapter);
    }
}

// ---- supported modules and pointer words
// --------------------------------------------------------------------

BOOLEAN _HwaG129IsFlashModuleSupported(HWA_ADAPTER_HANDLE handle, u32 module) {
    switch (module) {
    case HWA_KELTO_MODULE_SHADOW_RAM:
    case HWA_KELTO_MODULE_FIRMWARE:
    case HWA_KELTO_MODULE_FREE_AREA:
        return TRUE;
    case HWA_KELTO_MODULE_OPTION_ROM:
        // This goes by the flash size and not by the pointers, so a flash whose size cannot be
        // read has no option ROM for the callers either.
        if (FlashAboveOneMegabyte(handle)) {
            return TRUE;
        }
        break;
    default:
        break;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash module not supported: %d\n", (int)module);
    return FALSE;
}

// The option ROM is not a module of its own here, although the g131 size functions answer for it.
// The flash size is not asked: on a flash of 1 MB or less the firmware still counts as supported,
// and only its offset lookup reports an empty region.
BOOLEAN _HwaG131IsFlashModuleSupported(HWA_ADAPTER_HANDLE handle, u32 module) {
    (void)handle;
    return module == HWA_KELTO_MODULE_SHADOW_RAM || module == HWA_KELTO_MODULE_FIRMWARE ||
                   module == HWA_KELTO_MODULE_FREE_AREA
               ? TRUE
               : FALSE;
}

// The firmware is supported on every g129 flash size, so the answer depends on the module number
// alone.
BOOLEAN _HwaG129IsFlashModuleSigned(HWA_ADAPTER_HANDLE handle, u32 module) {
    return module == HWA_KELTO_MODULE_FIRMWARE && _HwaG129IsFlashModuleSupported(handle, module) ? TRUE
                                                                                                 : FALSE;
}

namespace {

// Only the firmware and the free area are placed by a pointer word. The shadow RAM is found by its
// valid bank and the option ROM has a fixed offset, so both get an invalid parameter here even
// where the map supports them. The result is a word index and not a byte offset, and it has to fit
// in 8 bits.
HWA_STATUS PointerOffset(HWA_ADAPTER_HANDLE handle, u32 module, u8* pointerWord,
                         const HWA_KELTO_MODULE_MAP& map) {
    if (pointerWord == NULL || !map.IsSupported(handle, module)) {
        return HWA_PARAMETER_INVALID;
    }
    if (module == HWA_KELTO_MODULE_FIRMWARE) {
        *pointerWord = HWA_KELTO_NVM_FW_POINTER;
        return HWA_SUCCESS;
    }
    if (module == HWA_KELTO_MODULE_FREE_AREA) {
        *pointerWord = HWA_KELTO_NVM_FPA_POINTER;
        return HWA_SUCCESS;
    }
    return HWA_PARAMETER_INVALID;
}

} // namespace

HWA_STATUS _HwaG129GetFlashModulePointerOffset(HWA_ADAPTER_HANDLE handle, u32 module, u8* pointerWord) {
    return PointerOffset(handle, module, pointerWord, _HwaG129ModuleMap);
}

HWA_STATUS _HwaG131GetFlashModulePointerOffset(HWA_ADAPTER_HANDLE handle, u32 module, u8* pointerWord) {
    return PointerOffset(handle, module, pointerWord, _HwaG131ModuleMap);
}

// ---- module offsets
// ---------------------------------------------------------------------------------------------

HWA_STATUS _HwaG129GetFlashModuleOffset(HWA_ADAPTER_HANDLE handle, u32 module, u32* offset) {
    if (offset == NULL || !_HwaG129IsFlashModuleSupported(handle, module)) {
        return HWA_PARAMETER_INVALID;
    }
    if (module == HWA_KELTO_MODULE_SHADOW_RAM) {
        return ShadowRamOffsetInFlash(handle, offset);
    }
    if (module == HWA_KELTO_MODULE_OPTION_ROM) {
        if (!FlashAboveOneMegabyte(handle)) {
            return HWA_FLASH_REGION_EMPTY;
        }
        *offset = HWA_KELTO_OPTION_ROM_OFFSET;
        return HWA_SUCCESS;
    }
    // Only the firmware and the free area get this far. Both have a pointer word, so the lookup
    // cannot fail and its status is dropped.
    u8 word = 0;
    (void)_HwaG129GetFlashModulePointerOffset(handle, module, &word);
    return ReadModulePointer(handle, word, offset);
}

HWA_STATUS _HwaG131GetFlashModuleOffset(HWA_ADAPTER_HANDLE handle, u32 module, u32* offset) {
    if (offset == NULL || !_HwaG131IsFlashModuleSupported(handle, module)) {
        return HWA_PARAMETER_INVALID;
    }
    if (module == HWA_KELTO_MODULE_SHADOW_RAM) {
        return ShadowRamOffsetInFlash(handle, offset);
    }
    if (module == HWA_KELTO_MODULE_FIRMWARE) {
        // The firmware lookup needs a flash above 1 MB; a smaller one is reported as having no
        // firmware, before either pointer is read.
        if (!FlashAboveOneMegabyte(handle)) {
            return HWA_FLASH_REGION_EMPTY;
        }
        // Two NVM words place the g131 firmware: its own pointer and the option-ROM pointer, which
        // picks how far below that pointer the module begins. Both must be readable before *offset
        // is written.
        u32 pointer = 0;
        HWA_STATUS status = ReadModulePointer(handle, HWA_KELTO_NVM_FW_POINTER, &pointer);
        if (status != HWA_SUCCESS) {
            return status;
        }
        u16 orom = 0;
        status = ReadOromPointerG131(handle, &orom);
        if (status != HWA_SUCCESS) {
            return status;
        }
        return G131FirmwareOffset(pointer, orom, offset);
    }
    // Only the free area is left. Its module begins at its pointer, without the shift that the
    // firmware needs.
    return ReadModulePointer(handle, HWA_KELTO_NVM_FPA_POINTER, offset);
}

// The offsets of the pointer modules come from the image, but whether there is an option ROM is
// judged by the flash of this board. The same image can therefore yield an option ROM on one
// adapter and none on another.
HWA_STATUS _HwaG129GetFlashModuleOffsetFromBuffer(HWA_ADAPTER_HANDLE handle, u32 module, u8* image,
                                                  u32 length, u32* offset) {
    if (image == NULL || offset == NULL || !_HwaG129IsFlashModuleSupported(handle, module)) {
        return HWA_PARAMETER_INVALID;
    }
    if (module == HWA_KELTO_MODULE_SHADOW_RAM) {
        return ShadowRamOffsetInBuffer(image, length, offset);
    }
    if (module == HWA_KELTO_MODULE_OPTION_ROM) {
        if (!FlashAboveOneMegabyte(handle)) {
            return HWA_FLASH_REGION_EMPTY;
        }
        *offset = HWA_KELTO_OPTION_ROM_OFFSET;
        return HWA_SUCCESS;
    }
    u8 word = 0;
    (void)_HwaG129GetFlashModulePointerOffset(handle, module, &word);
    return PointerModuleOffsetInBuffer(module, word, image, length, offset);
}

HWA_STATUS _HwaG131GetFlashModuleOffsetFromBuffer(HWA_ADAPTER_HANDLE handle, u32 module, u8* image,
                                                  u32 length, u32* offset) {
    if (image == NULL || offset == NULL || !_HwaG131IsFlashModuleSupported(handle, module)) {
        return HWA_PARAMETER_INVALID;
    }
    if (module == HWA_KELTO_MODULE_SHADOW_RAM) {
        return ShadowRamOffsetInBuffer(image, length, offset);
    }
    u8 word = 0;
    (void)_HwaG131GetFlashModulePointerOffset(handle, module, &word);
    // The pointer goes into a local first, because for the firmware it is not yet the module's
    // offset. *offset is written only when the final value is known.
    u32 pointer = 0;
    const HWA_STATUS status = PointerModuleOffsetInBuffer(module, word, image, length, &pointer);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (module == HWA_KELTO_MODULE_FIRMWARE) {
        // This comes after the pointer has been read, so a short image or an empty pointer is
        // reported first, whatever the flash size is.
        if (!FlashAboveOneMegabyte(handle)) {
            return HWA_FLASH_REGION_EMPTY;
        }
        // The option-ROM word is taken from the image and not from the device. The offset has to
        // describe the layout that the image brings, which may differ from the one now in the
        // flash.
        u16 orom = 0;
        if (!BufferWord(image, length, HWA_KELTO_NVM_OROM_POINTER_G131, &orom)) {
            return HWA_FLASH_IMAGE_BAD;
        }
        return G131FirmwareOffset(pointer, orom, offset);
    }
    *offset = pointer;
    return HWA_SUCCESS;
}

// ---- module sizes
// ----------------------------------------------------------------------------------------------

HWA_STATUS _HwaG129GetFlashModuleSize(HWA_ADAPTER_HANDLE handle, u32 module, u32* size) {
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    switch (module) {
    case HWA_KELTO_MODULE_SHADOW_RAM:
        *size = HWA_KELTO_SHADOW_RAM_MODULE_BYTES;
        return HWA_SUCCESS;
    case HWA_KELTO_MODULE_OPTION_ROM: {
        // The option ROM has no size word: it reaches from its fixed offset to the firmware or the
        // free area, whichever comes first. With the option ROM at 8 KB and pointers to 0x80000
        // and 0x40000, the size is 0x40000 - 0x2000 = 0x3E000.
        u32 lower = 0;
        const HWA_STATUS status = ReadFirmwarePointers(handle, &lower);
        if (status != HWA_SUCCESS) {
            return status;
        }
        // A pointer into the shadow-RAM banks leaves no room for an option ROM: a corrupted pointer,
        // not a size of nearly 4 GB.
        if (lower < HWA_KELTO_OPTION_ROM_OFFSET) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Could not read correct FW pointer!\n");
            return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
        }
        *size = lower - HWA_KELTO_OPTION_ROM_OFFSET;
        return HWA_SUCCESS;
    }
    // One size word serves both modules, because the free area has the firmware's size and must be
    // able to take a new firmware whole.
    case HWA_KELTO_MODULE_FIRMWARE:
    case HWA_KELTO_MODULE_FREE_AREA:
        return ReadFreeAreaSize(handle, size);
    default:
        return HWA_PARAMETER_INVALID;
    }
}

HWA_STATUS _HwaG131GetFlashModuleSize(HWA_ADAPTER_HANDLE handle, u32 module, u32* size) {
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    u16 orom = 0;
    switch (module) {
    case HWA_KELTO_MODULE_SHADOW_RAM:
        *size = HWA_KELTO_SHADOW_RAM_MODULE_BYTES;
        return HWA_SUCCESS;
    // This answers although the g131 map does not list the option ROM as supported. Without an
    // option ROM the size is 0 with success; only a failed read is an error.
    case HWA_KELTO_MODULE_OPTION_ROM:
        status = ReadOromPointerG131(handle, &orom);
        if (status == HWA_SUCCESS) {
            *size = EmptyPointer(orom) ? 0 : HWA_KELTO_G131_OROM_SIZE;
        }
        return status;
    case HWA_KELTO_MODULE_FIRMWARE: {
        // The value is not used. The call checks that both pointers can be read and are set, so
        // that a damaged NVM gives an error and not a plausible size; the size itself follows from
        // the option-ROM pointer below.
        u32 lower = 0;
        status = ReadFirmwarePointers(handle, &lower);
        break;
    }
    case HWA_KELTO_MODULE_FREE_AREA: {
        // The size word only has to be readable and set; its value is dropped in favour of the
        // fixed size for this layout.
        u32 ignored = 0;
        status = ReadFreeAreaSize(handle, &ignored);
        break;
    }
    default:
        return HWA_PARAMETER_INVALID;
    }
    // The option-ROM pointer is read only when the checks above went well, so the first error is
    // the one returned and *size stays unwritten.
    if (status == HWA_SUCCESS) {
        status = ReadOromPointerG131(handle, &orom);
    }
    if (status == HWA_SUCCESS) {
        *size = G131FirmwareSize(orom);
    }
    return status;
}

// The handle is not used: the whole answer comes from the image, so it does not depend on the
// adapter or its flash.
HWA_STATUS _HwaG129GetFlashModuleSizeFromBuffer(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length,
                                                u32* size) {
    (void)handle;
    if (image == NULL || size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    switch (module) {
    case HWA_KELTO_MODULE_SHADOW_RAM:
        *size = HWA_KELTO_SHADOW_RAM_MODULE_BYTES;
        return HWA_SUCCESS;
    case HWA_KELTO_MODULE_OPTION_ROM: {
        u32 lower = 0;
        const HWA_STATUS status = BufferFirmwarePointers(image, length, &lower);
        if (status != HWA_SUCCESS) {
            return status;
        }
        // The subtraction below is unsigned: a pointer of 0x1000 against an option ROM at 0x2000
        // would give 0xFFFFF000. Equal values pass and give a size of 0.
        if (lower < HWA_KELTO_OPTION_ROM_OFFSET) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Could not read correct FW pointer!\n");
            return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
        }
        *size = lower - HWA_KELTO_OPTION_ROM_OFFSET;
        return HWA_SUCCESS;
    }
    case HWA_KELTO_MODULE_FIRMWARE:
    case HWA_KELTO_MODULE_FREE_AREA:
        return BufferFreeAreaSize(image, length, size);
    default:
        return HWA_PARAMETER_INVALID;
    }
}

HWA_STATUS _HwaG131GetFlashModuleSizeFromBuffer(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length,
                                                u32* size) {
    (void)handle;
    if (image == NULL || size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    switch (module) {
    case HWA_KELTO_MODULE_SHADOW_RAM:
        *size = HWA_KELTO_SHADOW_RAM_MODULE_BYTES;
        return HWA_SUCCESS;
    case HWA_KELTO_MODULE_OPTION_ROM:
        break;
    // The firmware's own pointer only has to be present and set, since the size comes from the
    // option-ROM word. The free-area pointer is not looked at here.
    case HWA_KELTO_MODULE_FIRMWARE: {
        u16 firmware = 0;
        if (!BufferWord(image, length, HWA_KELTO_NVM_FW_POINTER, &firmware)) {
            return HWA_FLASH_IMAGE_BAD;
        }
        if (EmptyPointer(firmware)) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Could not read correct FW pointer!\n");
            return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
        }
        break;
    }
    case HWA_KELTO_MODULE_FREE_AREA: {
        // As for the flash, this only checks the size word; the value is not used.
        u32 ignored = 0;
        status = BufferFreeAreaSize(image, length, &ignored);
        break;
    }
    default:
        return HWA_PARAMETER_INVALID;
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The three modules that reach this point all take their answer from this one word. An empty
    // one means size 0 for the option ROM and the smaller layout's fixed size for the firmware and
    // the free area.
    u16 orom = 0;
    if (!BufferWord(image, length, HWA_KELTO_NVM_OROM_POINTER_G131, &orom)) {
        return HWA_FLASH_IMAGE_BAD;
    }
    if (module == HWA_KELTO_MODULE_OPTION_ROM) {
        *size = EmptyPointer(orom) ? 0 : HWA_KELTO_G131_OROM_SIZE;
    } else {
        *size = G131FirmwareSize(orom);
    }
    return HWA_SUCCESS;
}

// ---- protected regions and region writes
// --------------------------------------------------------------------

BOOLEAN _HwaG129IsProtectedRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length) {
    return IsProtectedRegion(handle, offset, length, _HwaG129ModuleMap);
}

BOOLEAN _HwaG131IsProtectedRegion(HWA_ADAPTER_HANDLE handle, u32 offset, u32 length) {
    return IsProtectedRegion(handle, offset, length, _HwaG131ModuleMap);
}

// The fill rows store this only in normal mode. In the other modes the slot keeps the plain FLSW
// write, which makes no check against the firmware's module in this code.
HWA_STATUS _HwaG129WriteFlashRegion(HWA_ADAPTER_HANDLE handle, u8* data, u32 length, u32 offset,
                                    HWA_PROGRESS_CALLBACK progress) {
    return WriteFlashRegionChecked(handle, data, length, offset, progress, _HwaG129ModuleMap);
}

HWA_STATUS _HwaG131WriteFlashRegion(HWA_ADAPTER_HANDLE handle, u8* data, u32 length, u32 offset,
                                    HWA_PROGRESS_CALLBACK progress) {
    return WriteFlashRegionChecked(handle, data, length, offset, progress, _HwaG131ModuleMap);
}

// ---- whole-flash erase and image write
// --------------------------------------------------------------------------

HWA_STATUS _HwaG129EraseFlashmage(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_FLASH, "Entering _HwaG129EraseFlashmage\n");
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The retry is taken in two cases: the firmware is not valid, or the erase command was
    // accepted but did not finish in time. An engine that is not ready, or one that rejects the
    // command, skips it and goes on to the bit-banged erase. With the firmware not valid the retry
    // replaces this initial success, so it cannot be mistaken for a finished erase.
    HWA_STATUS status = HWA_SUCCESS;
    bool retry = false;
    if ((_HwaReadMacReg(handle, VESK_FWSM) & VESK_FWSM_FW_VALID) == 0) {
        // Without a valid firmware the engine's erase needs the retry set-up from the start.
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Firmware is corrupted!.\n");
        retry = true;
    } else {
        // The engine has to be idle before it is given a command. The second wait further down is
        // for the erase itself, as an accepted command has only been started.
        status = _HwaFlswWaitForReady(handle, NULL);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash not ready!\n");
        } else {
            status = _HwaFlswIssueCommand(handle, HWA_FLSW_OPCODE_ERASE_DEVICE, 0);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Command not valid!\n");
            } else {
                status = _HwaFlswWaitForReady(handle, NULL);
                if (status == HWA_SUCCESS) {
                    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash erased successfully.\n");
                    return HWA_SUCCESS;
                }
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash erase timed out Retrying.\n");
                retry = true;
            }
        }
    }
    // The set-up is a read-modify-write that clears bit 19 of the flash control register and keeps
    // the others. Its write status is dropped, and the erase that follows decides the outcome.
    if (retry) {
        (void)HwaWriteMacRegister32(handle, VESK_FLASH_CTRL_G129,
                                    _HwaReadMacReg(handle, VESK_FLASH_CTRL_G129) &
                                        ~VESK_FLASH_CTRL_BIT19_G129);
        status = _HwaFlswIssueCommand(handle, HWA_FLSW_OPCODE_ERASE_DEVICE, 0);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Command not valid!\n");
        } else {
            status = _HwaFlswWaitForReady(handle, NULL);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash erase timed out.\n");
            }
        }
    }
    // Here status is that of the last FLSW step tried, from the first attempt or from the retry.
    if (status == HWA_SUCCESS) {
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                        "Erase operation failed using FLSW! Trying to erase using Bit-banging\n");
    // The last resort goes around the command engine. The caller gets the status of this erase,
    // and the earlier FLSW error appears only in the debug output.
    return _HwaSerialFlashEraseFlashImage(handle);
}

HWA_STATUS _HwaG129WriteFlashImageDefault(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                          HWA_PROGRESS_CALLBACK progress) {
    // The WriteFlashImage slot has no flags parameter, so the flag that the image writer insists
    // on is supplied here. The no-erase flag is not set, so this path erases the whole flash
    // first.
    return _HwaG129WriteFlashImage(handle, image, length, HWA_FLASH_WRITE_MAC_ADDRESS, progress);
}

HWA_STATUS _HwaG129WriteFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                   HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _HwaG129WriteFlashImage\n");
    u32 size = 0;
    HWA_STATUS status = HwaGetFlashSize(handle, &size);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH, "Flash size cannot be defined\n");
        return status;
    }
    // A shorter image is accepted. It is written from offset 0, and what lies behind it stays
    // erased, or as it was when the caller asked for no erase.
    if (image == NULL || length == 0 || length > size) {
        HwaMaskedDebugPrint(HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH, "Flash image doesn't fit flash device\n");
        return HWA_FLASH_IMAGE_BAD;
    }
    // Without the flag the caller wants the adapter's present MAC address kept, which this writer
    // cannot do. It refuses before the erase, so the flash still holds its old contents.
    if ((flags & HWA_FLASH_WRITE_MAC_ADDRESS) == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "MAC address preservation not supported.\n");
        return HWA_NOT_IMPLEMENTED;
    }
    // The size and flag checks must stay in front of this point, since the old contents are gone
    // once the erase has run.
    if ((flags & HWA_FLASH_WRITE_NO_ERASE) == 0) {
        status = HwaEraseFlashImage(handle);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash region cannot be erased\n");
            return status;
        }
    }
    // There is no way back from a failure here: the flash is left erased or partly written, and
    // the caller has to write the image again.
    status = _HwaFlswWriteFlashData(handle, 0, length, image, progress);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash region cannot be written\n");
    }
    return status;
}

// ---- ownership
// ----------------------------------------------------------------------------------------------------

HWA_STATUS _HwaG129AcquireFlashOwnership(HWA_ADAPTER_HANDLE handle, BOOLEAN write) {
    // Only writers take the semaphore. A read request succeeds at once, before the handle is even
    // looked at.
    if (!write) {
        return HWA_SUCCESS;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    vesk_hw* hw = &iface->Hw;
    for (u32 attempt = 0; attempt < kOwnershipTries; attempt++) {
        // Shared code without an acquire operation has nothing to take, which counts as ownership.
        // Otherwise 0 means that the semaphore was obtained, and any other result leads to another
        // try.
        if (hw->nvm.ops.acquire == NULL || hw->nvm.ops.acquire(hw) == 0) {
            return HWA_SUCCESS;
        }
        if (attempt + 1 < kOwnershipTries) {
            HwaDelayMilliseconds(kOwnershipPauseMs);
        }
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Unable to acquire SW semaphore\n");
    // The code of the last failed acquire is replaced by a timeout, so callers cannot see why the
    // semaphore was refused.
    return HWA_TIMEOUT_ERROR;
}

// An unknown handle counts as success here, since there is nothing to give back, while a write
// acquire reports it as invalid. A missing release operation is skipped, as a missing acquire is.
HWA_STATUS _HwaG129ReleaseFlashOwnership(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_KELTO_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaKeltoGetInterface(adapter) : NULL;
    if (iface != NULL && iface->Hw.nvm.ops.release != NULL) {
        iface->Hw.nvm.ops.release(&iface->Hw);
    }
    // A release written to a device that stopped decoding gave nothing back.
    return iface != NULL ? _HwaDeviceAnswers(handle) : HWA_SUCCESS;
}

// ---- the two module maps
// ------------------------------------------------------------------------------------------

const HWA_KELTO_MODULE_MAP _HwaG129ModuleMap = {
    .IsSupported = _HwaG129IsFlashModuleSupported,
    .GetOffset = _HwaG129GetFlashModuleOffset,
    .GetSize = _HwaG129GetFlashModuleSize,
    .GetOffsetFromBuffer = _HwaG129GetFlashModuleOffsetFromBuffer,
    .GetSizeFromBuffer = _HwaG129GetFlashModuleSizeFromBuffer,
    .ReadModule = _HwaG129ReadFlashModule,
    .UpdateModule = _HwaG129UpdateFlashModule,
    .GetModuleFromComboImage = _HwaG129GetModuleFromComboImage,
};

// The shared helpers (region check, pointer lookup) know the two types only through these maps. An
// entry of the other type here would, for example, place the g131 firmware without its shift, and
// the region check would guard the wrong part of the flash.
const HWA_KELTO_MODULE_MAP _HwaG131ModuleMap = {
    .IsSupported = _HwaG131IsFlashModuleSupported,
    .GetOffset = _HwaG131GetFlashModuleOffset,
    .GetSize = _HwaG131GetFlashModuleSize,
    .GetOffsetFromBuffer = _HwaG131GetFlashModuleOffsetFromBuffer,
    .GetSizeFromBuffer = _HwaG131GetFlashModuleSizeFromBuffer,
    .ReadModule = _HwaG131ReadFlashModule,
    .UpdateModule = _HwaG131UpdateFlashModule,
    .GetModuleFromComboImage = _HwaG131GetModuleFromComboImage,
};
