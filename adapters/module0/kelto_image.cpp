// Whole NVM images written into a gigabit adapter, and the EEPROM size word of the SPI-EEPROM parts.
//
// An image write keeps what belongs to the adapter rather than to the image: its MAC addresses (and,
// through the shared code's protected blocks, configuration areas), and the size word, which must
// describe the part actually fitted. On the g109 class the firmware locks the size word; it is then
// rewritten by a patch the firmware runs from the EEPROM on its restart. All word access goes through
// the device layer's EEPROM operations.
#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_eeprom.h"
#include "kelto_flash.h"
#include "kelto_i.h"
#include "shared/vesk_api.h"
#include "shared/vesk_regs.h"

namespace {

constexpr u32 kImageSizeWord = 0x12;
constexpr u32 kImageSizeWordG111 = 0x0F;
constexpr u32 kImageFlashOpcodeWord = 0x11;
constexpr u32 kImageChipEraseWord = 0x4A;
constexpr u16 kErasedWord = 0xFFFF;
constexpr u16 kErasedSizeWord = 0xFFEF;
constexpr u32 kAddressWords = 3;
constexpr u32 kAlternateWordsPerSection = 3;

// The firmware patch: where it goes, where the firmware finds it, and the word it takes the new size
// word from.
constexpr u32 kPatchFirstWord = 0x200;
constexpr u32 kPatchPointerWord = 0xF8;
constexpr u32 kPatchValueWord = VESK_NVM_CHECKSUM_REG;
constexpr u32 kPatchReleasePolls = 100;
constexpr u32 kPatchPollMs = 20;
constexpr u32 kPatchStartUs = 500;

u16 g_sizeWordPatch[HWA_KELTO_SIZE_WORD_PATCH_WORDS];
bool g_sizeWordPatchConfigured = false;

vesk_hw* HwOf(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    return iface != NULL ? &iface->Hw : NULL;
}

u32 MacOf(HWA_ADAPTER_STRUCTURE* adapter) {
    return _HwaKeltoGetLibraryMacType(adapter);
}

u32 Log2(u32 value) {
    u32 n = 0;
    while (value > 1) {
        value >>= 1;
        n++;
    }
    return n;
}

u32 LowZeroBits(u32 value) {
    if (value == 0) {
        return 0;
    }
    u32 n = 0;
    while ((value & 1u) == 0) {
        value >>= 1;
        n++;
    }
    return n;
}

// The size word as it stands: in the image when the image holds it, else on the device.
HWA_STATUS PresentSizeWord(HWA_ADAPTER_HANDLE handle, u32 index, const u16* image, u32 words, u16* value) {
    if (image != NULL && index < words) {
        *value = image[index];
        return HWA_SUCCESS;
    }
    return HwaReadEeprom16(handle, index, value);
}

// Types 30 and 31 with their NVM in flash behind the hardware sequencer: the image's flash words
// follow the part that is fitted.
void PatchImageForRistanFlash(HWA_ADAPTER_STRUCTURE* adapter, u16* image, u32 words) {
    const u32 mac = MacOf(adapter);
    (void)HwaKeltoMapAndIdFlash(adapter);
    HWA_FLASH_INFO flash;
    std::memset(&flash, 0, sizeof(flash));
    // The words describe the bound part: without one, its empty opcode fields would replace the
    // image's own, so the image is left as given.
    if (HwaGetFlashInfoStructure(adapter, &flash) != HWA_SUCCESS || flash.PartBound == 0) {
        return;
    }
    const HWA_FLASH_PART& part = flash.BoundPart;
    if (kImageFlashOpcodeWord < words) {
        image[kImageFlashOpcodeWord] =
            static_cast<u16>((image[kImageFlashOpcodeWord] & 0x00FFu) | (part.SmallEraseOpcode << 8));
    }
    if (kImageSizeWord < words) {
        const u16 old = image[kImageSizeWord];
        u16 word = static_cast<u16>(0x7E00u | (old & 0x0010u) | (part.SmallSector == 4096 ? 0x0004u : 0u) |
                                    (old & 0x0043u));
        if (mac == HWA_KELTO_MAC_G112) {
            word = static_cast<u16>(word | 0x0090u);
        }
        image[kImageSizeWord] = word;
    }
    if (mac == HWA_KELTO_MAC_G112 && words > kImageSizeWordG111) {
        const u32 field = LowZeroBits(flash.FlashSize / 128u) & 0xFu;
        image[kImageSizeWordG111] = static_cast<u16>((image[kImageSizeWordG111] & ~0x0F00u) | (field << 8));
    }
    if (words > kImageChipEraseWord) {
        image[kImageChipEraseWord] = static_cast<u16>(part.ChipEraseOpcode << 8);
    }
}

// The word loop of the image writers: words equal to the caller's current content are skipped, and so
// is `skip` (a word written otherwise); the first failing write ends it. The words it changes are read
// first, and a write that fails part-way puts back those already written: an image write that cannot
// finish leaves the NVM as it found it (and its checksum with it) rather than half old and half new.
HWA_STATUS WriteImageWords(HWA_ADAPTER_HANDLE handle, const u16* image, u32 first, u32 words, const u16* current,
                           u32 skip) {
    if (first >= words) {
        return HWA_SUCCESS;
    }
    const auto written = [&](u32 i) { return !((current != NULL && current[i] == image[i]) || i == skip); };
    u16* saved = static_cast<u16*>(HwaAllocateMemory(2u * words, __FILE__, __LINE__));
    if (saved == NULL) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    HWA_STATUS status = HWA_SUCCESS;
    for (u32 i = first; status == HWA_SUCCESS && i < words; i++) {
        if (written(i)) {
            status = HwaReadEeprom16(handle, i, &saved[i]);
        }
    }
    for (u32 i = first; status == HWA_SUCCESS && i < words; i++) {
        if (!written(i)) {
            continue;
        }
        status = _HwaKeltoWriteEeprom16(handle, i, image[i]);
        if (status != HWA_SUCCESS) {
            // Put back the words written so far, the failed one too (it may hold anything now).
            for (u32 j = i + 1; j > first; j--) {
                if (written(j - 1)) {
                    (void)_HwaKeltoWriteEeprom16(handle, j - 1, saved[j - 1]);
                }
            }
        }
    }
    HwaFreeMemory(saved, __FILE__, __LINE__);
    return status;
}

constexpr u32 kNoWord = 0xFFFFFFFFu;

// Gives back the block buffers and the operation's own list.
void FreeBlocks(vesk_protected_block* list, u16 count) {
    if (list == NULL) {
        return;
    }
    for (u16 i = 0; i < count; i++) {
        if (list[i].data != NULL) {
            HwaFreeMemory(list[i].data, __FILE__, __LINE__);
        }
    }
    HwaFreeMemory(list, __FILE__, __LINE__);
}

vesk_protected_block* AllocateBlocks(u16 count) {
    const u32 bytes = static_cast<u32>(count == 0 ? 1u : count) * static_cast<u32>(sizeof(vesk_protected_block));
    auto* list = static_cast<vesk_protected_block*>(HwaAllocateMemory(bytes, __FILE__, __LINE__));
    if (list != NULL) {
        std::memset(list, 0, bytes);
    }
    return list;
}

// Fetches the blocks of `classMask` of an image (or of the live NVM) into a new list.
HWA_STATUS FetchBlocks(vesk_hw* hw, u32 classMask, const u16* image, u32 words, vesk_protected_block** list,
                       u16* count, const char* readError) {
    *list = NULL;
    *count = 0;
    if (vesk_get_protected_blocks(hw, NULL, count, classMask, image, words) != VESK_OK) {
        return HWA_NOT_IMPLEMENTED;
    }
    *list = AllocateBlocks(*count);
    if (*list == NULL) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    if (*count != 0 && vesk_get_protected_blocks(hw, *list, count, classMask, image, words) != VESK_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "%s", readError);
        return HWA_EEPROM_READ_FAILED;
    }
    return HWA_SUCCESS;
}

// Keeps in `list` only the blocks the new image also has; a block whose length differs in the new
// image cannot be carried over.
HWA_STATUS MatchProtectedBlocks(vesk_hw* hw, vesk_protected_block* list, u16* count, const u16* image,
                                u32 words) {
    vesk_protected_block* fresh = NULL;
    u16 freshCount = 0;
    HWA_STATUS status =
        FetchBlocks(hw, 0xFFFFFFFFu, image, words, &fresh, &freshCount, "Error: Cannot read new EEPROM blocks!\n");
    for (u16 i = 0; status == HWA_SUCCESS && i < *count;) {
        const vesk_protected_block* match = NULL;
        for (u16 j = 0; j < freshCount; j++) {
            if (fresh[j].word == list[i].word) {
                match = &fresh[j];
                break;
            }
        }
        if (match == NULL) {
            for (u16 k = i; k + 1 < *count; k++) {
                list[k] = list[k + 1];
            }
            (*count)--;
            continue;
        }
        if (match->words != list[i].words) {
            status = HWA_CANNOT_MERGE_EEPROM_IMAGES;
            break;
        }
        i++;
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Cannot merge config data with new EEPROM image!\n");
    }
    FreeBlocks(fresh, 0);
    return status;
}

} // namespace

// ---- sections, size-word layout, patch table --------------------------------------------------------------

u32 _HwaKeltoNvmSectionCount(u32 macType) {
    return _HwaKeltoMacLayout(macType).NvmSections;
}

BOOLEAN _HwaKeltoIsAddressOrPointerWord(u32 macType, u32 word) {
    if (word == VESK_NVM_ALT_MAC_ADDR_PTR && _HwaKeltoMacHas(macType, HWA_KELTO_CAP_G127_CLASS)) {
        return TRUE;
    }
    const u32 layoutSections = _HwaKeltoNvmSectionCount(macType);
    const u32 sections = layoutSections < 4 ? layoutSections : 4u;
    for (u32 s = 0; s < sections; s++) {
        if (word >= HWA_KELTO_PORT_SECTION_WORD[s] && word < HWA_KELTO_PORT_SECTION_WORD[s] + kAddressWords) {
            return TRUE;
        }
    }
    return FALSE;
}

u32 _HwaKeltoSizeWordIndex(u32 macType) {
    return _HwaKeltoMacHas(macType, HWA_KELTO_CAP_G111_GENERATION) ? kImageSizeWordG111 : kImageSizeWord;
}

HWA_STATUS _HwaKeltoSetSizeWordPatch(const u16* words, u32 count) {
    if (words == NULL) {
        g_sizeWordPatchConfigured = false;
        return HWA_SUCCESS;
    }
    if (count != HWA_KELTO_SIZE_WORD_PATCH_WORDS) {
        return HWA_PARAMETER_INVALID;
    }
    std::memcpy(g_sizeWordPatch, words, sizeof(g_sizeWordPatch));
    g_sizeWordPatchConfigured = true;
    return HWA_SUCCESS;
}

// ---- MAC addresses kept -------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoKeepMacAddressInImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words) {
    const u32 mac = MacOf(_HwaHandleToAdapterStructure(handle));
    const u32 layoutSections = _HwaKeltoNvmSectionCount(mac);
    const u32 sections = layoutSections < 4 ? layoutSections : 4u;
    u32 size = 0;
    const HWA_STATUS sized = HwaGetEepromSize(handle, &size);
    if (sized != HWA_SUCCESS) {
        return sized;
    }
    // Only what the part holds can be kept: an image longer than a small part has section words past
    // the part's end, which the write never reaches and the device cannot answer for.
    const u32 keptWords = words < size ? words : size;
    // Every word kept is read before the image changes: an address that cannot be read must not be
    // replaced by the image's, so the write stops before it begins.
    u16 kept[4][kAddressWords] = {};
    for (u32 s = 0; s < sections; s++) {
        for (u32 i = 0; i < kAddressWords; i++) {
            const u32 word = HWA_KELTO_PORT_SECTION_WORD[s] + i;
            if (word < keptWords) {
                const HWA_STATUS status = HwaReadEeprom16(handle, word, &kept[s][i]);
                if (status != HWA_SUCCESS) {
                    return status;
                }
            }
        }
    }

    // The alternative addresses are the board's too: the image's block (word 0x37 points to it) takes
    // the device's block, and is blank only where the device has none. Both pointers come from outside:
    // the device's block must lie inside the NVM, and the image's block never reaches the words kept
    // above nor the pointer itself.
    const u32 alternateWords = kAlternateWordsPerSection * sections;
    u16 alternate[4 * kAlternateWordsPerSection];
    for (u16& word : alternate) {
        word = kErasedWord;
    }
    u32 imageBlock = kNoWord;
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G127_CLASS) && words > VESK_NVM_ALT_MAC_ADDR_PTR) {
        const u16 pointer = image[VESK_NVM_ALT_MAC_ADDR_PTR];
        if (pointer != 0 && pointer != 0xFFFF) {
            imageBlock = pointer;
        }
    }
    if (imageBlock != kNoWord) {
        u16 deviceBlock = 0;
        if (VESK_NVM_ALT_MAC_ADDR_PTR < size) {
            const HWA_STATUS status = HwaReadEeprom16(handle, VESK_NVM_ALT_MAC_ADDR_PTR, &deviceBlock);
            if (status != HWA_SUCCESS) {
                return status;
            }
        }
        if (deviceBlock != 0 && deviceBlock != 0xFFFF && static_cast<u32>(deviceBlock) + alternateWords <= size) {
            for (u32 i = 0; i < alternateWords; i++) {
                const HWA_STATUS status = HwaReadEeprom16(handle, deviceBlock + i, &alternate[i]);
                if (status != HWA_SUCCESS) {
                    return status;
                }
            }
        }
    }

    for (u32 s = 0; s < sections; s++) {
        for (u32 i = 0; i < kAddressWords; i++) {
            const u32 word = HWA_KELTO_PORT_SECTION_WORD[s] + i;
            if (word < keptWords) {
                image[word] = kept[s][i];
            }
        }
    }
    if (imageBlock != kNoWord) {
        for (u32 i = 0; i < alternateWords; i++) {
            const u32 word = imageBlock + i;
            if (word < words && !_HwaKeltoIsAddressOrPointerWord(mac, word)) {
                image[word] = alternate[i];
            }
        }
    }
    return HWA_SUCCESS;
}

// ---- image writers ------------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoWriteEepromImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN overwriteMac,
                                     u16* current) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (image == NULL) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    const u32 mac = MacOf(adapter);
    u32 size = 0;
    (void)HwaGetEepromSize(handle, &size);
    HWA_STATUS status = HWA_SUCCESS;
    if (!overwriteMac) {
        status = _HwaKeltoKeepMacAddressInImage(handle, image, words);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    if (words > size) {
        words = size;
    }

    u32 skip = kNoWord;
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G111_GENERATION)) {
        if (_HwaKeltoIsRistanFlash(adapter)) {
            PatchImageForRistanFlash(adapter, image, words);
        } else {
            (void)_HwaKeltoUpdateEepromSizeWord(handle, image, words, NULL);
        }
    } else {
        (void)HwaUpdateEepromSizeWord(handle, image, words, NULL);
        u16 device = 0;
        if (kImageSizeWord < words && HwaReadEeprom16(handle, kImageSizeWord, &device) == HWA_SUCCESS &&
            device != image[kImageSizeWord] && _HwaKeltoIsEepromPresent(handle) && device != 0xFFFF &&
            mac == HWA_KELTO_MAC_G109) {
            // A size word the firmware may have locked. Its write counts as the loop's first: when it
            // fails, nothing else is written.
            status = _HwaKeltoWriteSizeWordByFirmwarePatch(handle, image[kImageSizeWord], size);
            skip = kImageSizeWord;
        }
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G111_GENERATION) && adapter->EepromInfo.Kind == HWA_EEPROM_KIND_FLASH) {
        (void)HwaWriteMacRegister32(adapter, VESK_EEC,
                                    _HwaReadMacReg(adapter, VESK_EEC) & ~VESK_EEC_BIT20_G111);
    }
    if (status == HWA_SUCCESS) {
        status = WriteImageWords(handle, image, 0, words, current, skip);
    }
    if (status == HWA_SUCCESS) {
        status = HwaUpdateAllEepromChecksums(handle);
    }
    u16 word0 = 0;
    (void)HwaReadEeprom16(handle, 0, &word0);
    if (adapter->EepromInfo.Kind == HWA_EEPROM_KIND_SPI) {
        _HwaKeltoReloadEeprom(adapter);
    }
    return status;
}

HWA_STATUS _HwaKeltoWriteEepromImageG126(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                         BOOLEAN overwriteMac, u16* current) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (image == NULL) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    u32 size = 0;
    (void)HwaGetEepromSize(handle, &size);
    u32 first = 0;
    if (!overwriteMac) {
        const HWA_STATUS kept = _HwaKeltoKeepMacAddressInImage(handle, image, words);
        if (kept != HWA_SUCCESS) {
            return kept;
        }
        first = kAddressWords;
    }
    if (words > size) {
        words = size;
    }
    (void)HwaUpdateEepromSizeWord(handle, image, words, NULL);
    HWA_STATUS status = WriteImageWords(handle, image, first, words, current, kNoWord);
    if (status == HWA_SUCCESS) {
        status = HwaUpdateAllEepromChecksums(handle);
    }
    if (adapter->EepromInfo.Kind == HWA_EEPROM_KIND_SPI) {
        _HwaKeltoReloadEeprom(adapter);
    }
    return status;
}

HWA_STATUS _HwaKeltoWriteEepromImageKeepConfig(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN write,
                                               u16* current, u32 classMask, void* blocks, u16 blockCount) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _HwaKeltoWriteEepromImageKeepConfig\n");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (image == NULL) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    vesk_hw* hw = HwOf(adapter);
    // The current content is as long as the new image when the caller gives it.
    const u32 currentWords = current != NULL ? words : 0;

    vesk_protected_block* list = NULL;
    u16 count = 0;
    HWA_STATUS status = HWA_SUCCESS;
    if (blocks == NULL) {
        status = FetchBlocks(hw, classMask, current, currentWords, &list, &count,
                             "Error: Cannot read current EEPROM blocks!\n");
        if (status == HWA_SUCCESS) {
            status = MatchProtectedBlocks(hw, list, &count, image, words);
        }
    } else {
        // The caller's list stays the caller's: the operation works on its own copy, whose buffers it
        // allocates and frees itself.
        list = AllocateBlocks(blockCount);
        if (list == NULL) {
            status = HWA_NOT_ENOUGH_SPACE;
        } else {
            std::memcpy(list, blocks, static_cast<std::size_t>(blockCount) * sizeof(vesk_protected_block));
            count = blockCount;
            for (u16 i = 0; i < count; i++) {
                list[i].data = NULL;
            }
        }
    }

    for (u16 i = 0; status == HWA_SUCCESS && i < count; i++) {
        const u32 length = list[i].words == 0 ? 1u : list[i].words;
        list[i].data = static_cast<u16*>(HwaAllocateMemory(2u * length, __FILE__, __LINE__));
        if (list[i].data == NULL) {
            status = HWA_NOT_ENOUGH_SPACE;
        }
    }
    if (status == HWA_SUCCESS && count != 0 &&
        vesk_read_protected_blocks(hw, list, count, current, currentWords) != VESK_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Error: Cannot read current EEPROM blocks content!\n");
        status = HWA_EEPROM_READ_FAILED;
    }
    if (status == HWA_SUCCESS && count != 0 &&
        vesk_write_protected_blocks(hw, list, count, image, words) != VESK_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Error: Cannot write current EEPROM blocks content!\n");
        status = HWA_EEPROM_READ_FAILED;
    }
    if (status == HWA_SUCCESS && write) {
        status = HwaWriteEepromImage(handle, image, words, TRUE, current);
    }
    FreeBlocks(list, count);
    return status;
}

HWA_STATUS _HwaKeltoWriteEepromImageToBuffer(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                             BOOLEAN overwriteMac, u16* buffer, s32 bufferWords) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (image == NULL || buffer == NULL) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    if (!overwriteMac) {
        const HWA_STATUS kept = _HwaKeltoKeepMacAddressInImage(handle, image, words);
        if (kept != HWA_SUCCESS) {
            return kept;
        }
    }
    const u32 room = bufferWords > 0 ? static_cast<u32>(bufferWords) : 0u;
    const u32 n = words < room ? words : room;
    // Only the image's own size word is brought up to date: a rendering into a buffer never writes the
    // device, also when the image ends before the size word.
    if (_HwaKeltoSizeWordIndex(MacOf(_HwaHandleToAdapterStructure(handle))) < n) {
        (void)HwaUpdateEepromSizeWord(handle, image, n, NULL);
    }
    for (u32 i = overwriteMac ? 0u : kAddressWords; i < n; i++) {
        if (!overwriteMac) {
            bool address = false;
            for (u32 s = 1; s < 4; s++) {
                address |= i >= HWA_KELTO_PORT_SECTION_WORD[s] && i < HWA_KELTO_PORT_SECTION_WORD[s] + kAddressWords;
            }
            if (address) {
                continue;
            }
        }
        buffer[i] = image[i];
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoEraseEeprom(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Erasing Lennic EEPROM image\n");
    u32 size = 0;
    (void)HwaGetEepromSize(handle, &size);
    // Every word is tried; the answer is the first failure, so that a partly erased EEPROM is never
    // reported as erased.
    HWA_STATUS result = size == 0 ? HWA_ADAPTER_HANDLE_INVALID : HWA_SUCCESS;
    for (u32 word = 0; word < size; word++) {
        const HWA_STATUS status = word == kImageSizeWord
                                      ? _HwaKeltoWriteSizeWordByFirmwarePatch(handle, kErasedSizeWord, size)
                                      : HwaWriteEeprom16(handle, word, kErasedWord);
        if (status != HWA_SUCCESS && result == HWA_SUCCESS) {
            result = status;
        }
    }
    _HwaKeltoReloadEeprom(adapter);
    return result;
}

// ---- size word ----------------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoComputeEepromSizeWord(HWA_ADAPTER_HANDLE handle, u16* sizeWord, u16* image, u32 words) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (adapter->EepromInfo.Kind != HWA_EEPROM_KIND_SPI) {
        return HWA_SUCCESS;
    }
    (void)_HwaKeltoManuallyDetectEeprom(handle);
    const u32 mac = MacOf(adapter);
    const u32 log2Size = Log2(adapter->EepromInfo.SizeInWords);
    u32 field = log2Size > 6 ? log2Size - 6 : 0;
    if (!_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G109_CLASS) && field != 0) {
        field--;
    }
    field <<= _HwaKeltoMacHas(mac, HWA_KELTO_CAP_G111_GENERATION) ? 8 : 10;

    u16 present = 0;
    const HWA_STATUS status = PresentSizeWord(handle, _HwaKeltoSizeWordIndex(mac), image, words, &present);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u16 word;
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G111_GENERATION)) {
        word = static_cast<u16>((present & 0xF0FFu) | field);
    } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G109_CLASS)) {
        word = static_cast<u16>((present & 0xC3FFu) | field);
    } else {
        word = static_cast<u16>((present & 0xE3FFu) | field);
        if (adapter->EepromInfo.AddressBits == 16) {
            word = static_cast<u16>(word | 0x0200u);
        } else {
            word = static_cast<u16>(word & ~0x0200u);
        }
    }
    if (sizeWord != NULL) {
        *sizeWord = word;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoCalculateEepromSizeWord(HWA_ADAPTER_HANDLE handle, u16* sizeWord) {
    return _HwaKeltoComputeEepromSizeWord(handle, sizeWord, NULL, 0);
}

HWA_STATUS _HwaKeltoUpdateEepromSizeWord(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN* changed) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (changed != NULL) {
        *changed = FALSE;
    }
    if (adapter->EepromInfo.Kind != HWA_EEPROM_KIND_SPI) {
        return HWA_SUCCESS;
    }
    const u32 mac = MacOf(adapter);
    const u32 index = _HwaKeltoSizeWordIndex(mac);
    u16 wanted = 0;
    HWA_STATUS status = _HwaKeltoComputeEepromSizeWord(handle, &wanted, image, words);
    u16 present = 0;
    if (status == HWA_SUCCESS) {
        status = PresentSizeWord(handle, index, image, words, &present);
    }
    const bool differ = status == HWA_SUCCESS && wanted != present;
    if (differ) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Word 12h = 0x%04x. Need to write 0x%04x\n", present, wanted);
        if (image != NULL && index < words) {
            image[index] = wanted;
        } else {
            if (mac == HWA_KELTO_MAC_G109) {
                status = _HwaKeltoWriteSizeWordByFirmwarePatch(handle, wanted, adapter->EepromInfo.SizeInWords);
            } else {
                status = HwaWriteEeprom16(handle, index, wanted);
            }
            // The size word is checksummed: a word changed on the device leaves the NVM valid only with
            // the checksum brought up to date, and goes back to what it was when that fails.
            if (status == HWA_SUCCESS) {
                status = HwaUpdateEepromChecksum(handle);
                if (status != HWA_SUCCESS) {
                    (void)(mac == HWA_KELTO_MAC_G109
                               ? _HwaKeltoWriteSizeWordByFirmwarePatch(handle, present, adapter->EepromInfo.SizeInWords)
                               : HwaWriteEeprom16(handle, index, present));
                }
            }
        }
    }
    if (changed != NULL) {
        *changed = differ && status == HWA_SUCCESS ? TRUE : FALSE;
    }
    return status;
}

HWA_STATUS _HwaKeltoVerifyEepromSizeWord(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if ((_HwaReadMacReg(adapter, VESK_EEC) & VESK_EECD_SPI) == 0) {
        return HWA_SUCCESS;
    }
    u16 wanted = 0;
    HWA_STATUS status = _HwaKeltoCalculateEepromSizeWord(handle, &wanted);
    u16 present = 0;
    if (status == HWA_SUCCESS) {
        status = HwaReadEeprom16(handle, kImageSizeWord, &present);
    }
    if (status == HWA_SUCCESS && wanted != present) {
        status = HWA_EEPROM_SIZE_INCORRECT;
    }
    return status;
}

HWA_STATUS _HwaKeltoWriteSizeWordByFirmwarePatch(HWA_ADAPTER_HANDLE handle, u16 value, u32 nvmSize) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u16 present = 0;
    HWA_STATUS status = HwaReadEeprom16(handle, kImageSizeWord, &present);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (present == value) {
        return HWA_SUCCESS;
    }
    // Only the g109's firmware locks the word, and only there does EECD bit 8 say so; on the older
    // parts the same bit says an EEPROM is present, and their size word is written as any other.
    if (MacOf(adapter) != HWA_KELTO_MAC_G109 ||
        (_HwaReadMacReg(adapter, VESK_EEC) & VESK_EEC_SIZE_WORD_LOCKED_G109) == 0) {
        return HwaWriteEeprom16(handle, kImageSizeWord, value);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Word 12h is locked, must unlock\n");
    if (!g_sizeWordPatchConfigured) {
        return HWA_NOT_IMPLEMENTED;
    }
    if (HWA_KELTO_SIZE_WORD_PATCH_WORDS + kPatchFirstWord >= nvmSize) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM,
                            "Cannot update word 12h with FW patch because EEPROM is not large enough to write "
                            "patch data. Size = %d words\n",
                            static_cast<int>(nvmSize));
        return HWA_EEPROM_INDEX_BAD;
    }

    // Swap the patch in, keeping every word it covers: the patch area, the pointer to it and the word
    // the firmware takes the value from. Whatever happens next, they are put back, so that a patch
    // that could not be set up or that the firmware never ran leaves the NVM as it was.
    u16 saved[HWA_KELTO_SIZE_WORD_PATCH_WORDS];
    u16 savedPointer = 0;
    u16 savedValueWord = 0;
    status = HwaReadEeprom16(handle, kPatchPointerWord, &savedPointer);
    if (status == HWA_SUCCESS) {
        status = HwaReadEeprom16(handle, kPatchValueWord, &savedValueWord);
    }
    for (u32 i = 0; status == HWA_SUCCESS && i < HWA_KELTO_SIZE_WORD_PATCH_WORDS; i++) {
        status = HwaReadEeprom16(handle, kPatchFirstWord + i, &saved[i]);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    u32 swapped = 0;
    for (; status == HWA_SUCCESS && swapped < HWA_KELTO_SIZE_WORD_PATCH_WORDS; swapped++) {
        status = HwaWriteEeprom16(handle, kPatchFirstWord + swapped, g_sizeWordPatch[swapped]);
    }
    bool pointerWritten = false;
    bool valueWritten = false;
    if (status == HWA_SUCCESS) {
        status = HwaWriteEeprom16(handle, kPatchPointerWord, static_cast<u16>(kPatchFirstWord));
        pointerWritten = true;
    }
    if (status == HWA_SUCCESS) {
        status = HwaWriteEeprom16(handle, kPatchValueWord, value);
        valueWritten = true;
    }

    if (status == HWA_SUCCESS) {
        // The firmware runs the patch when it restarts with the patch bit set, and holds the EEPROM
        // meanwhile.
        (void)HwaWriteMacRegister32(adapter, VESK_SW_SEMAPHORE,
                                    _HwaReadMacReg(adapter, VESK_SW_SEMAPHORE) | VESK_SW_SEMAPHORE_FW_PATCH);
        (void)HwaWriteMacRegister32(adapter, VESK_HICR, VESK_HICR_FW_RESTART);
        HwaDelayMicroseconds(kPatchStartUs);
        bool released = false;
        for (u32 poll = 0; poll < kPatchReleasePolls; poll++) {
            if ((_HwaReadMacReg(adapter, VESK_FWSM) & VESK_FWSM_EEPROM_BUSY) == 0) {
                released = true;
                break;
            }
            HwaDelayMilliseconds(kPatchPollMs);
        }
        if (!released) {
            HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "FW did not release semaphore!\n");
            status = HWA_EEPROM_SIZE_WRITE_FAILED;
        }
    }

    // Put back what the patch covered; the first failure of the run stays the answer.
    HWA_STATUS restored = HWA_SUCCESS;
    const auto restore = [&](u32 word, u16 original) {
        const HWA_STATUS written = HwaWriteEeprom16(handle, word, original);
        if (restored == HWA_SUCCESS) {
            restored = written;
        }
    };
    if (valueWritten) {
        restore(kPatchValueWord, savedValueWord);
    }
    if (pointerWritten) {
        restore(kPatchPointerWord, savedPointer);
    }
    for (u32 i = 0; i < swapped; i++) {
        restore(kPatchFirstWord + i, saved[i]);
    }
    return status != HWA_SUCCESS ? status : restored;
}
