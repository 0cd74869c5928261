// Whole shadow-RAM images (quillo_sr_image.h).
#include "quillo_sr_image.h"

#include <cstring>

#include "device_adapter_i.h"
#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_eeprom.h"
#include "quillo_flash_layout.h"
#include "quillo_i.h"
#include "quillo_image_update.h"
#include "quillo_mac_addr.h"
#include "quillo_preserve.h"
#include "shared/quillo_nvm.h"
#include "winlibraryos_i.h"


namespace {

constexpr HWA_DEBUG_MASK kEntryMask = HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_EEPROM;
// The Ex functions print these names, so a trace shows the name without the suffix whichever form
// was called.
const char* const kSharedName = "_HwaQuilloWriteSharedShadowRamImage";
const char* const kKeepConfigName = "_HwaQuilloWriteShadowRamImageKeepConfig";

// What the update-type decision answers.
constexpr u32 kUpdateFlat = 1;
// Keep-config still merges the blocks first, then hands the merged image to the transition routine
// instead of the shared write.
constexpr u32 kUpdateToFlat = 3;
// The blocks are merged into the caller's image, but keep-config writes nothing to the device,
// even with writeImage set.
constexpr u32 kUpdateToStructured = 4;

// The base driver: chunk codes of its flash writes and the waits after them.
constexpr u32 kChunkFirst = 0;
constexpr u32 kChunkMiddle = 1;
constexpr u32 kChunkLast = 2;
constexpr u32 kChunkWhole = 3;
constexpr u32 kDriverPageBytes = 4096;
// A limit in milliseconds, while the two steps below are in microseconds: 4 s in all, polled at 20
// ms after a page and 1 ms after a word.
constexpr u32 kDriverWaitMs = 4000;
constexpr u32 kDriverPageWaitUs = 20000;
constexpr u32 kDriverWordWaitUs = 1000;
// The last 4 KB of a 64 KB SR are always written word by word.
constexpr u32 kDriverWordTailStart = 0xF000;
// Where module 20 keeps its firmware version.
constexpr u32 kEmpModule = QUILLO_MODULE_EMP_IMAGE;

// Gives NULL for a handle without an adapter head. The Ex entry points test this before they go
// on, and MergeBlocks relies on that test.
quillo_hw* HwOf(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    return head != NULL ? &head->hw : NULL;
}

// An unknown handle also answers false, so callers that test only this report it as access not
// initialized.
bool EepromAccess(HWA_ADAPTER_HANDLE handle) {
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    return adapter != NULL && (adapter->InitFlags & HWA_INIT_FLAG_EEPROM) != 0;
}

void NotInitialized(const char* name) {
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM,
                        "%s: Access to the Shadow RAM (aka EEPROM) was not initialized. Use the proper init "
                        "level.\n",
                        name);
}

u16* AllocateWords(u32 words) {
    // 0x7FFFFFFF words are 0xFFFFFFFE bytes, the largest even size that fits 32 bits; one word
    // more would wrap to 0.
    if (words > 0x7FFFFFFFu) {
        return NULL;
    }
    // Never 0 bytes: a record of no words still needs a buffer of its own.
    return static_cast<u16*>(HwaAllocateMemory((words != 0 ? words : 1) * sizeof(u16), __FILE__, __LINE__));
}

// ---- keep-config: the two block lists ----

// A list the operation builds (and frees) or the caller's.
struct BlockList {
    quillo_protected_block* blocks = NULL;
    u16 count = 0;
    bool owned = false;     // the records are this operation's
    bool ownsSaved = false; // so are the saved words attached to them
};

// Saved words go before the records, because the records hold the pointers to them. A caller's
// list has neither flag set, so it is only forgotten here. The list is empty afterwards, so a
// second call does nothing.
void FreeList(BlockList* list) {
    if (list->blocks != NULL && list->ownsSaved) {
        for (u16 i = 0; i < list->count; i++) {
            // A merge that stopped early can leave records without a buffer.
            if (list->blocks[i].save_buffer != NULL) {
                HwaFreeMemory(list->blocks[i].save_buffer, __FILE__, __LINE__);
            }
        }
    }
    if (list->blocks != NULL && list->owned) {
        HwaFreeMemory(list->blocks, __FILE__, __LINE__);
    }
    *list = BlockList{};
}

// A count of 0 still gets one record, so NULL means only that memory ran out. The records start
// zeroed, which leaves save_buffer NULL until the merge attaches one.
quillo_protected_block* AllocateBlocks(u16 count) {
    void* memory =
        HwaAllocateMemory((count != 0 ? count : 1) * (u32)sizeof(quillo_protected_block), __FILE__, __LINE__);
    if (memory != NULL) {
        std::memset(memory, 0, (count != 0 ? count : 1) * sizeof(quillo_protected_block));
    }
    return static_cast<quillo_protected_block*>(memory);
}

// The blocks of `typeMask` counted and resolved over `image` (NULL: the device). `emptyFails`: a count of 0
// is a failure too.
HWA_STATUS FindBlocks(quillo_hw* hw, u32 typeMask, const u16* image, u32 imageWords, bool emptyFails,
                      const char* readFailed, BlockList* list) {
    u16 count = 0;
    // Called without records, the routine only counts; the second call below fills the records
    // allocated from that count. A failed count and a refused empty one give the same status.
    if (quillo_get_protected_blocks(hw, NULL, &count, typeMask, image, imageWords) != QUILLO_STATUS_OK ||
        (emptyFails && count == 0)) {
        return HWA_NOT_IMPLEMENTED;
    }
    list->blocks = AllocateBlocks(count);
    if (list->blocks == NULL) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    // Set before the second call, so that FreeList releases the records even when filling them
    // fails.
    list->owned = true;
    list->count = count;
    // A separate variable goes to the second call, so list->count keeps the number of records
    // allocated whatever comes back.
    u16 capacity = count;
    if (quillo_get_protected_blocks(hw, list->blocks, &capacity, typeMask, image, imageWords) !=
        QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "%s", readFailed);
        return HWA_EEPROM_READ_FAILED;
    }
    return HWA_SUCCESS;
}

// Steps 4 to 11 of keep-config, under the write ownership the caller holds: the blocks of the current
// image merged into the new one.
HWA_STATUS MergeBlocks(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, u16* currentImage, u32 currentWords,
                       u32 typeMask, quillo_protected_block* callerBlocks, u16 callerCount, BlockList* fresh,
                       BlockList* current) {
    quillo_hw* hw = HwOf(handle);
    HWA_STATUS status = HWA_SUCCESS;
    // With caller records, both lists describe the same places in both images and typeMask is not
    // used. Without them, each image is searched on its own, so a block may lie at a different
    // offset in the new image.
    if (callerBlocks != NULL) {
        fresh->blocks = AllocateBlocks(callerCount);
        if (fresh->blocks == NULL) {
            return HWA_NOT_ENOUGH_SPACE;
        }
        fresh->owned = true;
        fresh->count = callerCount;
        std::memcpy(fresh->blocks, callerBlocks, callerCount * sizeof(quillo_protected_block));
        // The caller's records are the current list; the saved words go to them and stay there.
        current->blocks = callerBlocks;
        current->count = callerCount;
    } else {
        // An empty result is accepted here, but not for the current image below. No blocks in the
        // new image alone therefore ends in the count mismatch; none in the current image ends as
        // not implemented.
        status =
            FindBlocks(hw, typeMask, image, words, false, "Error: Cannot read new EEPROM blocks!\n", fresh);
        if (status != HWA_SUCCESS) {
            return status;
        }
        status = FindBlocks(hw, typeMask, currentImage, currentWords, true,
                            "Error: Cannot read current EEPROM blocks!\n", current);
        if (status != HWA_SUCCESS) {
            return status;
        }
        // Set only on this path: buffers attached from here on are freed by FreeList. With caller
        // records they are left to the caller.
        current->ownsSaved = true;
    }
    // Blocks are paired by index alone, so the counts must agree before any index is used on both
    // lists.
    if (current->count != fresh->count) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Cannot merge config data with new EEPROM image!\n");
        return HWA_CANNOT_MERGE_EEPROM_IMAGES;
    }
    for (u16 i = 0; i < current->count; i++) {
        // The saved words are sized by the current record but written through the new one. If the
        // current block had 16 words and the new one 32, the write would run past the buffer.
        if (current->blocks[i].length != fresh->blocks[i].length) {
            HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Block size mismatch at block %d!\n", (int)i);
            return HWA_CANNOT_MERGE_EEPROM_IMAGES;
        }
    }
    for (u16 i = 0; i < current->count; i++) {
        // The saved words of each block get their own buffer. If one allocation fails, the earlier
        // ones stay attached for FreeList or the caller to release.
        current->blocks[i].save_buffer = AllocateWords(current->blocks[i].length);
        if (current->blocks[i].save_buffer == NULL) {
            return HWA_NOT_ENOUGH_SPACE;
        }
    }
    if (quillo_read_protected_blocks(hw, current->blocks, current->count, currentImage, currentWords) !=
        QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Error: Cannot read current EEPROM blocks content!\n");
        return HWA_EEPROM_READ_FAILED;
    }
    for (u16 i = 0; i < current->count; i++) {
        // Both lists now point at the same words, which turns the read above into the source of
        // the write below. Only the current list may own them; otherwise they would be freed
        // twice.
        fresh->blocks[i].save_buffer = current->blocks[i].save_buffer;
    }
    // The merge writes into a copy: a block that fails part way leaves the caller's image as it was.
    u16* merged = AllocateWords(words);
    if (merged == NULL) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    std::memcpy(merged, image, words * sizeof(u16));
    // The new image's records decide where the words land, so configuration follows a block that
    // has moved.
    if (quillo_write_protected_blocks(hw, fresh->blocks, fresh->count, merged, words) != QUILLO_STATUS_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Error: Cannot write current EEPROM blocks content!\n");
        status = HWA_EEPROM_READ_FAILED;
    } else {
        std::memcpy(image, merged, words * sizeof(u16));
    }
    HwaFreeMemory(merged, __FILE__, __LINE__);
    return status;
}

// ---- the base driver's shared write ----

HWA_STATUS DriverWait(HWA_ADAPTER_HANDLE handle, u32 stepUs) {
    const HWA_STATUS status = _HwaQuilloBaseDriverWaitForDriver(handle, kDriverWaitMs, stepUs);
    // Flash still active when the wait ends is not an error here; any other failure is passed on
    // and stops the caller's loop.
    return status == HWA_FLASH_WRITE_ACTIVE ? HWA_SUCCESS : status;
}

// The firmware version module 20 holds, as the base driver's pointer-word test wants it.
HWA_STATUS FlashFirmwareVersion(HWA_ADAPTER_HANDLE handle, u32* version) {
    u32 running = 0;
    HWA_STATUS status = _HwaQuilloGetLoopbackFirmwareVersion(handle, &running);
    // Put together with the first byte lowest: bytes 01 02 03 04 give 0x04030201 before the halves
    // are swapped.
    u8 stored[4] = {0, 0, 0, 0};
    if (status == HWA_SUCCESS) {
        status = HwaReadFlashModule(handle, kEmpModule, QUILLO_EMP_FIRMWARE_VERSION_OFFSET, stored,
                                    sizeof(stored));
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Can't read flash module.\n");
        return status;
    }
    *version = _HwaQuilloSwapVersionHalves((u32)stored[0] | (u32)stored[1] << 8 | (u32)stored[2] << 16 |
                                           (u32)stored[3] << 24);
    return HWA_SUCCESS;
}

} // namespace

// Word offsets, not byte offsets. _HwaQuilloWritePointersToImage replaces these words of an image
// with the device's own values.
const u16 _HwaQuilloImagePointerWords[HWA_QUILLO_IMAGE_POINTER_WORDS] = {0x04, 0x05, 0x09, 0x0B, 0x0C,
                                                                         0x0E, 0x0F, 0x40, 0x46};

// ---- shared and plain image writes ----

HWA_STATUS _HwaQuilloWriteSharedShadowRamImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                               BOOLEAN skipMac, BOOLEAN skipPointers, u16* currentImage) {
    // This form has no length for the current image and takes it to be as long as the new one, so
    // a caller with a shorter one must use the Ex form.
    return _HwaQuilloWriteSharedShadowRamImageEx(handle, image, words, skipMac, skipPointers, currentImage,
                                                 currentImage != NULL ? words : 0);
}

HWA_STATUS _HwaQuilloWriteSharedShadowRamImageEx(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                                 BOOLEAN skipMac, BOOLEAN skipPointers,
                                                 const u16* currentImage, u32 currentWords) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s.\n", kSharedName);
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (HwOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // One sector of scratch space serves each piece in turn. From here on the function leaves only
    // through the free at the end, so new failure paths must set status rather than return.
    u16* staging = AllocateWords(QUILLO_SR_SECTOR_WORDS);
    if (staging == NULL) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (!EepromAccess(handle)) {
        NotInitialized(kSharedName);
        status = HWA_RESOURCE_UNAVAILABLE;
    } else if (!skipMac && (status = _HwaQuilloWriteMacAddressToImage(handle, image, words)) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "%s: Can not update image to write", kSharedName);
    } else {
        if (!skipPointers) {
            // Like the MAC address above, the pointers are changed in the caller's own image, and
            // before the first piece is sent.
            _HwaQuilloWritePointersToImage(handle, image, words);
        }
        u32 size = 0;
        status = HwaGetEepromSize(handle, &size);
        // Words beyond the device's size are ignored. With 0 words the loop does not run, yet the
        // checksum is still updated.
        const u32 n = words < size ? words : size;
        for (u32 first = 0; status == HWA_SUCCESS && first < n; first += QUILLO_SR_SECTOR_WORDS) {
            // The last piece takes what is left: an image of two and a half sectors goes out as
            // two full pieces and a half one.
            const u32 count = n - first < QUILLO_SR_SECTOR_WORDS ? n - first : QUILLO_SR_SECTOR_WORDS;
            BOOLEAN ownershipFailed = FALSE;
            status = _HwaQuilloWriteShadowRamPiece(handle, first, count, image + first, staging, currentImage,
                                                   currentImage != NULL ? currentWords : 0, &ownershipFailed);
            // A failure to get ownership replaces the piece's own status, so callers see it as a
            // failed write.
            if (ownershipFailed) {
                status = HWA_FLASH_WRITE_FAILED;
            }
        }
        // Only a whole image is committed: the checksum update makes the firmware write the bank.
        if (status == HWA_SUCCESS) {
            status = HwaUpdateEepromChecksum(handle);
        }
    }
    HwaFreeMemory(staging, __FILE__, __LINE__);
    return status;
}

HWA_STATUS _HwaQuilloWriteShadowRamImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN skipMac,
                                         u16* currentImage) {
    // Pointers are not skipped, so the device's pointer words are to be kept.
    return HwaWriteSharedEepromImage(handle, image, words, skipMac, FALSE, currentImage);
}

void _HwaQuilloWritePointersToImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    if (image == NULL) {
        return;
    }
    // A word the device does not give stays as the image has it.
    auto take = [&](u16 word) {
        u16 value = 0;
        // The range test comes first, so a short image is neither overrun nor the cause of a
        // needless device read.
        if (word < words && HwaReadEeprom16(handle, word, &value) == HWA_SUCCESS) {
            image[word] = value;
        }
    };
    if (HwaGetMacType(handle) != HWA_QUILLO_MAC_G2) {
        take(HWA_QUILLO_FIRST_GEN_POINTER_WORD);
    }
    for (u16 word : _HwaQuilloImagePointerWords) {
        take(word);
    }
}

HWA_STATUS _HwaQuilloWriteShadowRamImageToBuffer(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                                 BOOLEAN skipMac, u16* destination, s32 destinationWords) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    if (image == NULL || destination == NULL) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    // The address is put into the source image as well, not only into the copy.
    if (!skipMac && _HwaQuilloWriteMacAddressToImage(handle, image, words) != HWA_SUCCESS) {
        return HWA_EEPROM_PRESERVATION_FAILED;
    }
    // A negative size counts as no room: nothing is copied and the result is still success.
    const u32 room = destinationWords > 0 ? (u32)destinationWords : 0;
    // A short destination gets the start of the image without an error: 100 words into room for 60
    // copy 120 bytes. Callers that need it whole must compare the sizes themselves.
    HwaMemoryCopy(destination, image, (u64)(words < room ? words : room) * sizeof(u16));
    return HWA_SUCCESS;
}

// ---- keep-config ----

HWA_STATUS _HwaQuilloWriteShadowRamImageKeepConfig(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                                   BOOLEAN writeImage, u16* currentImage, u32 typeMask,
                                                   void* blocks, u16 blockCount) {
    // As in the shared write, a current image given here is taken to be as long as the new one.
    return _HwaQuilloWriteShadowRamImageKeepConfigEx(
        handle, image, words, writeImage, currentImage, currentImage != NULL ? words : 0, typeMask,
        static_cast<quillo_protected_block*>(blocks), blockCount);
}

HWA_STATUS _HwaQuilloWriteShadowRamImageKeepConfigEx(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                                     BOOLEAN writeImage, u16* currentImage, u32 currentWords,
                                                     u32 typeMask, quillo_protected_block* blocks,
                                                     u16 blockCount) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", kKeepConfigName);
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (HwOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 type = 0;
    // The decision takes the image as bytes, hence twice the word count. It comes before ownership
    // is taken, so a failure here has nothing to release.
    HWA_STATUS status = _HwaQuilloGetImageUpdateType(handle, &type, reinterpret_cast<u8*>(image), words * 2);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Can't retrieve required update type.\n");
        return status;
    }
    // Success here means that the image was neither merged nor written.
    if (type == kUpdateFlat) {
        return HWA_SUCCESS;
    }
    // Ownership covers the merge only. It is released before the transition or the shared write
    // starts.
    status = HwaAcquireFlashOwnership(handle, TRUE);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Both start empty, so FreeList can be called on them however far the merge got.
    BlockList fresh;
    BlockList current;
    status = MergeBlocks(handle, image, words, currentImage, currentWords, typeMask, blocks, blockCount,
                         &fresh, &current);
    (void)HwaReleaseFlashOwnership(handle);
    FreeList(&fresh);
    FreeList(&current);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (type == kUpdateToFlat) {
        return _HwaQuilloKeepConfigInTransitionToFlat(handle, image, words, currentImage, currentWords,
                                                      typeMask);
    }
    if (writeImage && type != kUpdateToStructured) {
        // The shared write reads the current image for every word it writes: one shorter than that is not
        // handed on, and the refused pieces then write all their words.
        u32 size = 0;
        // Example: with 0x8000 words to write on a device of 0x8000, a current image of 0x4000
        // words does not cover the write and is replaced by NULL.
        const bool covers = currentImage != NULL && HwaGetEepromSize(handle, &size) == HWA_SUCCESS &&
                            currentWords >= (words < size ? words : size);
        // The MAC address is put into the image again, while the pointer words stay as the new
        // image has them.
        return HwaWriteSharedEepromImage(handle, image, words, FALSE, TRUE, covers ? currentImage : NULL);
    }
    // Without a write, the result is the merged image in the caller's buffer.
    return HWA_SUCCESS;
}

// ---- base-driver forms ----

HWA_STATUS _HwaQuilloBaseDriverEndFlashWrite(HWA_ADAPTER_HANDLE handle, u32 module) {
    // The shadow RAM uses pointer 0 and needs no lookup; another module's pointer offset must be
    // found first.
    u8 pointer = 0;
    if (module != QUILLO_MODULE_SHADOW_RAM) {
        const HWA_STATUS status = _HwaQuilloGetFlashModulePointerOffset(handle, module, &pointer);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    const u8 zero = 0;
    // The write is ended by a write of its own: a single zero byte at offset 0 under the
    // last-chunk code.
    return _HwaQuilloBaseDriverWriteFlashWhileBusy(handle, kChunkLast, 0, pointer, 0, &zero, sizeof(zero));
}

HWA_STATUS _HwaQuilloBaseDriverWriteShadowRamBuffer16(HWA_ADAPTER_HANDLE handle, u32 first, u32 count,
                                                      u16* buffer) {
    HWA_STATUS status = _HwaQuilloCheckShadowRamWriteRange(handle, first, count, buffer);
    // An empty range that passes the check succeeds without touching the flash.
    if (status != HWA_SUCCESS || count == 0) {
        return status;
    }
    u16* words = AllocateWords(count);
    if (words == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    std::memcpy(words, buffer, count * sizeof(u16));
    const u8* bytes = reinterpret_cast<const u8*>(words);
    const u32 length = count * 2;
    // The flash takes byte offsets: first word 0x100 starts at byte 0x200. p counts from the start
    // of the buffer, so base is added for each write.
    const u32 base = first * 2;
    bool wordMode = false;
    u32 wordModeEnd = 0;
    for (u32 p = 0; p < length && status == HWA_SUCCESS;) {
        // Word mode lasts up to the next 4 KB boundary after the page that fell back.
        if (wordMode && p >= wordModeEnd) {
            wordMode = false;
        }
        u32 step = 0;
        u32 code = 0;
        if (wordMode) {
            step = sizeof(u16);
            code = kChunkMiddle;
        } else if (length <= kDriverPageBytes) {
            step = length - p;
            code = kChunkWhole;
        } else {
            step = length - p <= kDriverPageBytes ? length - p : kDriverPageBytes;
            // 10000 bytes go out as 4096 and 4096 with the middle code, then 1808 with the last
            // code.
            code = p + step == length ? kChunkLast : kChunkMiddle;
        }
        status = _HwaQuilloBaseDriverWriteFlashWhileBusy(handle, code, 0, 0, base + p, bytes + p, step);
        if (status == HWA_FLASH_REGION_PROTECTED) {
            if (!wordMode) {
                HwaMaskedDebugPrint(
                    HWA_DEBUG_FLASH,
                    "Read Only word detected on page at address %d, switch to writing word by "
                    "word.\n",
                    (int)(base + p));
                wordMode = true;
                // p is not advanced, so the refused page is sent again as words. If the page at p
                // = 4096 is refused, 2048 words follow and pages resume at 8192.
                wordModeEnd = p + kDriverPageBytes;
                status = HWA_SUCCESS;
                continue;
            }
            status = HWA_SUCCESS; // the protected word stays as it is
        } else if (status == HWA_SUCCESS) {
            // Only an accepted write is waited for; a refused word goes straight on to the next.
            status = DriverWait(handle, wordMode ? kDriverWordWaitUs : kDriverPageWaitUs);
        }
        p += step;
    }
    HwaFreeMemory(words, __FILE__, __LINE__);
    return status;
}

// The unnamed flag has no effect: module pointers are recognised by the firmware version in flash
// and left out in word mode whatever the caller passes.
HWA_STATUS _HwaQuilloBaseDriverWriteSharedEepromImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                                      BOOLEAN skipMac, BOOLEAN, u16* currentImage) {
    HwaMaskedDebugPrint(kEntryMask, "Entering %s.\n", __func__);
    if (!EepromAccess(handle)) {
        NotInitialized(__func__);
        return HWA_RESOURCE_UNAVAILABLE;
    }
    if (image == NULL) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    u32 firmware = 0;
    HWA_STATUS status = FlashFirmwareVersion(handle, &firmware);
    if (status != HWA_SUCCESS) {
        return status;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "FW version from flash: %X.\n", firmware);
    // Done before the loop, so the comparison with the current image already sees the final
    // address words.
    if (!skipMac && (status = _HwaQuilloWriteMacAddressToImage(handle, image, words)) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "%s: Can not update image to write", __func__);
        return status;
    }
    const u8* bytes = reinterpret_cast<const u8*>(image);
    // Widened before doubling, so a large word count cannot wrap the byte length.
    const u64 length = (u64)words * 2;
    // Starting in word mode sends the first 4 KB word by word; page mode needs an offset of at
    // least 4096.
    bool wordMode = true;
    // Without this flag a refused page would be tried as a page again at the same offset, and the
    // loop would not end.
    bool fellBack = false;
    bool anyWritten = false;
    for (u64 p = 0; p < length;) {
        // Equality is enough: pages start on 4 KB boundaries and words advance by 2, so p lands
        // exactly on 0xF000 if the image reaches that far. The page test below then keeps word
        // mode to the end.
        if (p == kDriverWordTailStart) {
            wordMode = true;
        }
        const u32 word = (u32)(p / 2);
        // Both tests apply to words only; a page is sent whole. currentImage is indexed like the
        // new image and has no length of its own here, so it must hold at least as many words.
        if (wordMode && ((currentImage != NULL && currentImage[word] == image[word]) ||
                         _HwaQuilloIsFlashModulePointer(handle, firmware, word))) {
            // A word skipped on a 4 KB boundary moves p past the page test. If the word at byte
            // 0x1000 is unchanged, p becomes 0x1002 and the words up to 0x2000 are handled singly.
            p += sizeof(u16);
            continue;
        }
        // Back to whole pages at a 4 KB boundary, except where a page just fell back to words.
        if (p % kDriverPageBytes == 0 && p >= kDriverPageBytes && p < kDriverWordTailStart && !fellBack) {
            wordMode = false;
        }
        // Cleared only once a word gets past the skip test, so the retry of a refused page starts
        // in word mode even if its first words are skipped.
        fellBack = false;
        // The last page ends with the image.
        const u32 step = wordMode ? (u32)sizeof(u16)
                                  : (u32)(length - p < kDriverPageBytes ? length - p : kDriverPageBytes);
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Write offset: 0x%X, data size %d.\n", (u32)p, (int)step);
        // The first code is repeated until a write is accepted, so a protected word at the start
        // does not use it up.
        status = _HwaQuilloBaseDriverWriteFlashWhileBusy(handle, anyWritten ? kChunkMiddle : kChunkFirst, 0,
                                                         0, (u32)p, bytes + p, step);
        if (status == HWA_FLASH_REGION_PROTECTED) {
            if (!wordMode) {
                HwaMaskedDebugPrint(
                    HWA_DEBUG_FLASH,
                    "Read Only word detected on page at address %d, switch to writing word by "
                    "word.\n",
                    (int)p);
                wordMode = true;
                fellBack = true;
                status = HWA_SUCCESS;
                // p stays where it is, so the same 4 KB are gone through again as words, now with
                // the skip tests applied.
                continue;
            }
            // A protected word keeps its flash content. It counts as handled, but not as written,
            // and needs no wait.
            status = HWA_SUCCESS;
            p += step;
            continue;
        }
        if (status != HWA_SUCCESS) {
            (void)_HwaQuilloBaseDriverEndFlashWrite(handle, QUILLO_MODULE_SHADOW_RAM);
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Can not write Shadow RAM, offset: %d.\n", (int)p);
            return status;
        }
        anyWritten = true;
        status = DriverWait(handle, wordMode ? kDriverWordWaitUs : kDriverPageWaitUs);
        if (status != HWA_SUCCESS) {
            return status;
        }
        p += step;
    }
    // Also reached when each word was skipped or protected, so the checksum is updated even if
    // nothing was written.
    status = HwaUpdateEepromChecksum(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Can not update Shadow RAM checksum in flash.\n");
    }
    return status;
}
