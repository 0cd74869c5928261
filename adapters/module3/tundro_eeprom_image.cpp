// The 10-gigabit adapter module's whole-image NVM writes.
#include "tundro_eeprom_image.h"

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/tundro_api.h"
#include "shared/tundro_common.h"
#include "shared/tundro_regs.h"
#include "shared/tundro_t104.h"
#include "shared/tundro_t105.h"
#include "tundro_eeprom.h"
#include "tundro_i.h"
#include "tundro_mactypes.h"
#include "tundro_nvm_addr.h"
#include "tundro_nvm_modules.h"

namespace {

constexpr u32 kMacWords = 3;

u32 MacOf(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    return adapter != NULL ? _HwaTundroGetLibraryMacType(adapter) : 0;
}
bool Has(HWA_ADAPTER_HANDLE handle, HWA_TUNDRO_CAPABILITY capability) {
    return _HwaTundroMacHas(MacOf(handle), capability) != FALSE;
}
bool MacIs(HWA_ADAPTER_HANDLE handle, HWA_TUNDRO_MAC_TYPE mac) {
    return MacOf(handle) == mac;
}
// The generations after the t105 (the t106 types): no buffer writes in normal programming mode, and no
// word 0x04 of their own to keep.
bool AfterT105(HWA_ADAPTER_HANDLE handle) {
    return Has(handle, HWA_TUNDRO_CAP_T105_CLASS) && !MacIs(handle, HWA_TUNDRO_MAC_T105);
}

bool Blank(u16 word) {
    return word == 0 || word == 0xFFFF;
}

// A device word; false when it cannot be read.
bool DeviceWord(HWA_ADAPTER_HANDLE handle, u32 word, u16* value) {
    return HwaReadEeprom16(handle, word, value) == HWA_SUCCESS;
}

void PutImageWord(u16* image, u32 words, u32 index, u16 value) {
    if (index < words) {
        image[index] = value;
    }
}

// Copies `count` device words from the block the device's pointer word names into the block the image's
// names, when both pointers are set.
void CarryBlock(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, u32 pointerWord, u32 first, u32 count) {
    if (pointerWord >= words) {
        return;
    }
    const u16 imagePointer = image[pointerWord];
    u16 devicePointer = 0;
    if (Blank(imagePointer) || !DeviceWord(handle, pointerWord, &devicePointer) || Blank(devicePointer)) {
        return;
    }
    for (u32 i = first; i < first + count; i++) {
        u16 value = 0;
        if (DeviceWord(handle, u32(devicePointer) + i, &value)) {
            PutImageWord(image, words, u32(imagePointer) + i, value);
        }
    }
}

// Whether every station address the device holds has its place in the first `words` words of the image:
// the image's pointer to the port's LAN core block, and the block's address words, inside them. An image
// without one would lose the board's address; it is refused before anything is written or copied, by
// both the NVM write and the copy into a buffer, and left as it came. Said at the EEPROM mask.
bool HasPlaceForAddresses(HWA_ADAPTER_HANDLE handle, const u16* image, u32 words) {
    static constexpr u32 kLanCorePointers[] = {TUNDRO_NVM_LAN_CORE_0_PTR, TUNDRO_NVM_LAN_CORE_1_PTR};
    for (u32 pointerWord : kLanCorePointers) {
        u16 devicePointer = 0;
        if (!DeviceWord(handle, pointerWord, &devicePointer) || Blank(devicePointer)) {
            continue;
        }
        if (pointerWord >= words || Blank(image[pointerWord]) ||
            u32(image[pointerWord]) + kMacWords >= words) {
            HwaMaskedDebugPrint(HWA_DEBUG_EEPROM | HWA_DEBUG_ERRORS,
                                "The image has no place for the board's MAC address.\n");
            return false;
        }
    }
    return true;
}

// The checksum of the generation's NVM over an image's words (0..0xFFFF), or a negative code when a
// section it counts lies past them.
s32 ImageChecksum(HWA_ADAPTER_HANDLE handle, tundro_hw* hw, u16* image, u32 words) {
    if (Has(handle, HWA_TUNDRO_CAP_T105_CLASS)) {
        return tundro_calc_checksum_t105(hw, image, words);
    }
    return tundro_calc_checksum_sections(hw, NULL, image, words, MacIs(handle, HWA_TUNDRO_MAC_T104));
}

// What the write takes of an image: the checksummed header whole, and every section the checksum counts
// inside the words written; with `checksumHolds` (an image as it came, not one the library put together)
// also the checksum it carries. A damaged image goes no further: once its words are in, the board would no
// longer verify, or the checksum written over them would make the damage look sound.
bool ImageHolds(HWA_ADAPTER_HANDLE handle, tundro_hw* hw, u16* image, u32 words, bool checksumHolds) {
    if (words <= TUNDRO_EEPROM_CHECKSUM_WORD) {
        return false;
    }
    const s32 checksum = ImageChecksum(handle, hw, image, words);
    return checksum >= 0 && checksum <= 0xFFFF &&
           (!checksumHolds || image[TUNDRO_EEPROM_CHECKSUM_WORD] == static_cast<u16>(checksum));
}

// The NVM's size in `size` and the image check over the words of it a write takes.
HWA_STATUS CheckImage(HWA_ADAPTER_HANDLE handle, tundro_hw* hw, u16* image, u32 words, bool checksumHolds,
                      u32* size) {
    const HWA_STATUS sizeStatus = HwaGetEepromSize(handle, size);
    if (sizeStatus != HWA_SUCCESS) {
        // Without the NVM's size nothing can be written, and a checksum over the untouched NVM would report
        // the image as written.
        return sizeStatus;
    }
    if (image == NULL || !ImageHolds(handle, hw, image, words < *size ? words : *size, checksumHolds)) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM | HWA_DEBUG_ERRORS,
                            "The image is damaged: nothing is written.\n");
        return HWA_EEPROM_IMAGE_BAD;
    }
    return HWA_SUCCESS;
}

// ---- the word-by-word fallback and the checksums --------------------------------------------------------

// Puts back the words of the first `count` that a failed write changed: those where the image differs from
// what the NVM held before it (words it did not reach already hold that). A word that does not go back ends
// it: an NVM that takes no more writes (a write engine that never finished the refused word) would only
// time out on every other, and from the t104 on nothing was committed: a power-on loads the NVM as it was.
void PutBackImageWords(HWA_ADAPTER_HANDLE handle, const u16* image, const u16* before, u32 count) {
    for (u32 i = 0; i < count; i++) {
        if (image[i] != before[i] && HwaWriteEeprom16(handle, i, before[i]) != HWA_SUCCESS) {
            return;
        }
    }
}

// `seal`: the checksums are computed over the words written; without it the image's own checksum word
// goes in as it is and the NVM verifies exactly when the image did.
HWA_STATUS WriteImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN takeAddresses,
                      BOOLEAN takeWords, u16* previous, bool checksumHolds, bool seal = true) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__) || hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 size = 0;
    const HWA_STATUS checked = CheckImage(handle, hw, image, words, checksumHolds, &size);
    if (checked != HWA_SUCCESS) {
        return checked;
    }
    const u32 mode = HwaGetNvmProgrammingMode(handle);
    // What the NVM holds of the image, by buffer or word by word alike: words past its end cannot be
    // written, and a word write refused there would fail the whole image.
    const u32 n = words < size ? words : size;
    if (takeAddresses == FALSE) {
        if (!HasPlaceForAddresses(handle, image, n)) {
            return HWA_EEPROM_IMAGE_BAD;
        }
        _HwaTundroPreserveAddressesInImage(handle, image, words);
    }
    // What the NVM holds now, put back where the write fails part way: a partly written image, or one
    // whose checksums could not follow, would leave a board that neither verifies nor is as it was.
    u16* before = static_cast<u16*>(HwaAllocateMemory(n * 2, __FILE__, __LINE__));
    if (before == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    HWA_STATUS status = HwaReadEepromBuffer16(handle, 0, n, before);
    if (status != HWA_SUCCESS) {
        HwaFreeMemory(before, __FILE__, __LINE__);
        return status;
    }
    status = HWA_FEATURE_NOT_ENABLED_IN_HW;
    if (!AfterT105(handle) || mode != 0) {
        if (takeWords == FALSE) {
            _HwaTundroPreserveNvmWordsInImage(handle, image, words);
        }
        (void)HwaUpdateEepromSizeWord(handle, image, n, NULL);
        status = HwaWriteEepromBuffer16(handle, 0, n, image);
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Writing EEPOM buffer did ont succeed, trying write by word");
        // The first write that failed is what the caller sees: the buffer write's own, or where the
        // buffer path was refused without writing anything, the word write's.
        const HWA_STATUS firstFailure = status;
        status = HWA_SUCCESS;
        for (u32 i = 0; i < n && status == HWA_SUCCESS; i++) {
            if (previous != NULL && previous[i] == image[i]) {
                continue;
            }
            const HWA_STATUS written = HwaWriteEeprom16(handle, i, image[i]);
            if (written != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_EEPROM | HWA_DEBUG_ERRORS,
                                    "Writing EEPOM word failed, terminating the loop.");
                status = firstFailure != HWA_FEATURE_NOT_ENABLED_IN_HW ? firstFailure : written;
            }
        }
    }
    // The checksums: each one's failure is the write's (a checksum update that fails puts back what it
    // stored itself).
    if (status == HWA_SUCCESS) {
        status = seal ? _HwaTundroUpdateAllChecksums(handle) : _HwaTundroCommitShadowRam(handle);
    }
    if (status != HWA_SUCCESS) {
        PutBackImageWords(handle, image, before, n);
    }
    HwaFreeMemory(before, __FILE__, __LINE__);
    return status;
}

// Frees the buffers the keep-configuration writer gave the blocks and puts back what was there.
void FreeBlockBuffers(tundro_protected_block* blocks, u32 count, u16* const* saved) {
    for (u32 i = 0; i < count; i++) {
        if (blocks[i].buffer != NULL) {
            HwaFreeMemory(blocks[i].buffer, __FILE__, __LINE__);
        }
        blocks[i].buffer = saved != NULL ? saved[i] : NULL;
    }
}

} // namespace

void _HwaTundroPreserveAddressesInImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words) {
    if (image == NULL) {
        return;
    }
    // The ports' station addresses: words pointer + 1 .. pointer + 3 of each LAN core block.
    CarryBlock(handle, image, words, TUNDRO_NVM_LAN_CORE_0_PTR, 1, kMacWords);
    CarryBlock(handle, image, words, TUNDRO_NVM_LAN_CORE_1_PTR, 1, kMacWords);
    const bool t102On = Has(handle, HWA_TUNDRO_CAP_T102_CLASS);
    // The SAN addresses are the board's: an image carries none of its own.
    if (t102On && TUNDRO_NVM_SAN_BLOCK_PTR < words && !Blank(image[TUNDRO_NVM_SAN_BLOCK_PTR])) {
        const u32 san = image[TUNDRO_NVM_SAN_BLOCK_PTR];
        for (u32 i = 0; i < TUNDRO_NVM_SAN_MAC_BLOCK_WORDS; i++) {
            PutImageWord(image, words, san + i, 0xFFFF);
        }
    }
    if (t102On && !AfterT105(handle)) {
        u8 alternate[6] = {};
        if (_HwaTundroReadAlternateMacAddress(handle, alternate) == HWA_SUCCESS) {
            (void)_HwaTundroWriteAlternateMacAddress(handle, image, words, alternate);
        }
    }
    if (t102On) {
        CarryBlock(handle, image, words, TUNDRO_NVM_SAN_MAC_PTR, 0, TUNDRO_NVM_DEVICE_BLOCK_WORDS);
    }
}

void _HwaTundroPreserveNvmWordsInImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    if (image == NULL || adapter == NULL || adapter->EepromInfo.Kind != tundro_flash) {
        return;
    }
    auto carry = [&](u32 word) {
        u16 value = 0;
        if (word < words && DeviceWord(handle, word, &value) && !Blank(value)) {
            image[word] = value;
        }
    };
    if (MacIs(handle, HWA_TUNDRO_MAC_T104)) {
        carry(TUNDRO_NVM_WORD_3E);
        carry(TUNDRO_NVM_FW_PTR);
    } else {
        // The flash modules' pointer words of the shadow RAM: module 29 (free provisioning area) and
        // module 20 (firmware); module 65 has none. Their values are copied as they are: how a pointer
        // counts (4-KB units with bit 15, else an address) is the reader's business.
        carry(TUNDRO_NVM_FPA_MODULE_PTR);
        carry(TUNDRO_NVM_FIRMWARE_MODULE_PTR);
    }
    if (!AfterT105(handle)) {
        carry(TUNDRO_NVM_WORD_04);
    }
    carry(TUNDRO_NVM_WORD_05);
    u16 deviceWord0 = 0;
    if (words > 0 && DeviceWord(handle, 0, &deviceWord0)) {
        image[0] =
            u16((image[0] & ~TUNDRO_NVM_SIZE_FIELD_FLASH) | (deviceWord0 & TUNDRO_NVM_SIZE_FIELD_FLASH));
    }
}

HWA_STATUS _HwaTundroWriteSharedEepromImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                            BOOLEAN takeAddressesFromImage, BOOLEAN takeWordsFromImage,
                                            u16* previous) {
    return WriteImage(handle, image, words, takeAddressesFromImage, takeWordsFromImage, previous, true);
}

HWA_STATUS _HwaTundroWriteEepromImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                      BOOLEAN takeAddressesFromImage, u16* previous) {
    return WriteImage(handle, image, words, takeAddressesFromImage, FALSE, previous, true);
}

HWA_STATUS _HwaTundroWriteAssembledEepromImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                               BOOLEAN takeAddressesFromImage, BOOLEAN takeWordsFromImage,
                                               u16* previous) {
    return WriteImage(handle, image, words, takeAddressesFromImage, takeWordsFromImage, previous, false);
}

HWA_STATUS _HwaTundroRestoreUnsealedEepromImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words) {
    return WriteImage(handle, image, words, TRUE, FALSE, NULL, false, false);
}

HWA_STATUS _HwaTundroCommitShadowRam(HWA_ADAPTER_HANDLE handle) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    s32 status = TUNDRO_SUCCESS;
    if (Has(handle, HWA_TUNDRO_CAP_T105_CLASS)) {
        status = tundro_update_flash_t105(hw);
    } else if (MacIs(handle, HWA_TUNDRO_MAC_T104)) {
        status = tundro_update_flash_t104(hw);
    }
    return status == TUNDRO_SUCCESS ? HWA_SUCCESS : HWA_EEPROM_WRITE_FAILURE;
}

HWA_STATUS _HwaTundroCheckEepromImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 size = 0;
    return CheckImage(handle, hw, image, words, true, &size);
}

HWA_STATUS _HwaTundroMergeProtectedBlocks(HWA_ADAPTER_HANDLE handle, tundro_protected_block* blocks,
                                          u16* blockCount, u16* newImage, u32 words) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (blockCount == NULL || (blocks == NULL && *blockCount != 0)) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    u16 newCount = 0;
    tundro_protected_block* newBlocks = NULL;
    if (tundro_get_protected_blocks(hw, NULL, &newCount, 0xFFFFFFFFu, newImage, words) != TUNDRO_SUCCESS) {
        status = HWA_NOT_IMPLEMENTED;
    } else if (newCount != 0) {
        newBlocks = static_cast<tundro_protected_block*>(
            HwaAllocateMemory(u32(newCount * sizeof(tundro_protected_block)), __FILE__, __LINE__));
        if (newBlocks == NULL) {
            status = HWA_NOT_ENOUGH_SPACE;
        } else if (tundro_get_protected_blocks(hw, newBlocks, &newCount, 0xFFFFFFFFu, newImage, words) !=
                   TUNDRO_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Error: Cannot read new EEPROM blocks!\n");
            status = HWA_EEPROM_READ_FAILED;
        }
    }
    u16 i = 0;
    while (status == HWA_SUCCESS && i < *blockCount) {
        // A block is the same area in both images when its table row is the same: several rows share a
        // pointer word (a LAN core block's address words and its whole section), so the word alone does
        // not tell them apart.
        const tundro_protected_block& current = blocks[i];
        const tundro_protected_block* match = NULL;
        for (u16 k = 0; k < newCount && match == NULL; k++) {
            const tundro_protected_block& candidate = newBlocks[k];
            if (candidate.word == current.word && candidate.category == current.category &&
                candidate.is_pointer == current.is_pointer && candidate.offset == current.offset) {
                match = &candidate;
            }
        }
        if (match != NULL && match->length != current.length) {
            status = HWA_CANNOT_MERGE_EEPROM_IMAGES;
        } else if (match == NULL) {
            for (u16 k = i; k + 1 < *blockCount; k++) {
                blocks[k] = blocks[k + 1];
            }
            (*blockCount)--;
        } else {
            i++;
        }
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Cannot merge config data with new EEPROM image!\n");
    }
    if (newBlocks != NULL) {
        HwaFreeMemory(newBlocks, __FILE__, __LINE__);
    }
    return status;
}

HWA_STATUS HwaTundroWriteEepromImageKeepConfig(HWA_ADAPTER_HANDLE handle, u16* newImage, u32 words,
                                               BOOLEAN writeImage, u16* currentImage, u32 categoryMask,
                                               void* blocks, u16 blockCount) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering HwaTundroWriteEepromImageKeepConfig\n");
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (newImage == NULL) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    auto* list = static_cast<tundro_protected_block*>(blocks);
    const bool ownList = list == NULL;
    u16 count = blockCount;
    u16** saved = NULL; // the caller's buffer pointers, put back at the end
    HWA_STATUS status = HWA_SUCCESS;
    if (ownList) {
        count = 0;
        if (tundro_get_protected_blocks(hw, NULL, &count, categoryMask, currentImage, words) !=
            TUNDRO_SUCCESS) {
            return HWA_NOT_IMPLEMENTED;
        }
        if (count != 0) {
            list = static_cast<tundro_protected_block*>(
                HwaAllocateMemory(u32(count * sizeof(tundro_protected_block)), __FILE__, __LINE__));
            if (list == NULL) {
                return HWA_NOT_ENOUGH_SPACE;
            }
            for (u16 i = 0; i < count; i++) {
                list[i] = tundro_protected_block{};
            }
            if (tundro_get_protected_blocks(hw, list, &count, categoryMask, currentImage, words) !=
                TUNDRO_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Error: Cannot read current EEPROM blocks!\n");
                status = HWA_EEPROM_READ_FAILED;
            }
            for (u16 i = 0; i < count; i++) {
                list[i].buffer = NULL;
            }
            if (status == HWA_SUCCESS) {
                status = _HwaTundroMergeProtectedBlocks(handle, list, &count, newImage, words);
                if (status != HWA_SUCCESS) {
                    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM,
                                        "Cannot merge config data with new EEPROM image!\n");
                }
            }
        }
    } else if (count != 0) {
        saved = static_cast<u16**>(HwaAllocateMemory(u32(count * sizeof(u16*)), __FILE__, __LINE__));
        if (saved == NULL) {
            return HWA_NOT_ENOUGH_SPACE;
        }
        for (u16 i = 0; i < count; i++) {
            saved[i] = list[i].buffer;
            list[i].buffer = NULL;
        }
    }
    for (u16 i = 0; status == HWA_SUCCESS && i < count; i++) {
        // A block without words (an absent pointer's) still gets a word, so that every block has a buffer.
        const u32 length = list[i].length != 0 ? list[i].length : 1;
        list[i].buffer = static_cast<u16*>(HwaAllocateMemory(u32(length * sizeof(u16)), __FILE__, __LINE__));
        if (list[i].buffer == NULL) {
            status = HWA_NOT_ENOUGH_SPACE;
        }
    }
    if (status == HWA_SUCCESS && count != 0 &&
        tundro_read_protected_blocks(hw, list, count, currentImage, words) != TUNDRO_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Error: Cannot read current EEPROM blocks content!\n");
        status = HWA_EEPROM_READ_FAILED;
    }
    if (status == HWA_SUCCESS && count != 0 &&
        tundro_write_protected_blocks(hw, list, count, newImage, words) != TUNDRO_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Error: Cannot write current EEPROM blocks content!\n");
        status = HWA_EEPROM_READ_FAILED;
    }
    if (status == HWA_SUCCESS && writeImage == 1) {
        // The blocks merged into the image (here, or by an earlier call without the write) have moved the
        // checksum it came with: its layout is what is checked.
        status = _HwaTundroWriteAssembledEepromImage(handle, newImage, words, TRUE, FALSE, currentImage);
    }
    if (list != NULL) {
        FreeBlockBuffers(list, ownList ? count : blockCount, saved);
        if (ownList) {
            HwaFreeMemory(list, __FILE__, __LINE__);
        }
    }
    if (saved != NULL) {
        HwaFreeMemory(saved, __FILE__, __LINE__);
    }
    return status;
}

HWA_STATUS _HwaTundroWriteEepromImageToBuffer(HWA_ADAPTER_HANDLE handle, u16* source, u32 sourceWords,
                                              BOOLEAN takeAddressesFromImage, u16* destination,
                                              s32 destinationWords) {
    if (handle == NULL) {
        return 1;
    }
    if (source == NULL || destination == NULL) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    const u32 room = destinationWords > 0 ? u32(destinationWords) : 0;
    const u32 n = sourceWords < room ? sourceWords : room;
    if (takeAddressesFromImage == FALSE) {
        if (!HasPlaceForAddresses(handle, source, n)) {
            return HWA_EEPROM_IMAGE_BAD;
        }
        _HwaTundroPreserveAddressesInImage(handle, source, sourceWords);
    }
    (void)HwaUpdateEepromSizeWord(handle, source, n, NULL);
    for (u32 i = 0; i < n; i++) {
        destination[i] = source[i];
    }
    return HWA_SUCCESS;
}
