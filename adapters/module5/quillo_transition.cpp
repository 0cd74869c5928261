// NVM layout transitions and the NVM bank switch of the 40-gigabit family (quillo_transition.h).
#include "quillo_transition.h"

#include "device_api.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_flash_layout.h"
#include "quillo_flash_validate.h"
#include "quillo_i.h"
#include "quillo_image_update.h"
#include "quillo_nvm_own.h"
#include "quillo_preserve.h"
#include "shared/quillo_adminq.h"
#include "shared/quillo_aq_nvm.h"

namespace {

constexpr u32 kMessages = HWA_DEBUG_FLASH;
// The SR words that hold the ZIzare id (upper and lower half).
constexpr u32 kZIzareHighWord = 0x2E;
constexpr u32 kZIzareLowWord = 0x2D;

void Report(HWA_PROGRESS_CALLBACK progress, u64 percent) {
    if (progress != NULL) {
        progress(percent);
    }
}

// One look at the rearrangement's completion, and while none has come, rounds of 100 ms with the progress
// the firmware reports, until an answer other than "nothing pending" or the budget is used up. A look that
// finds only other commands' events answers "nothing pending": the firmware is still at work, and asking
// again would start its rearrangement anew.
HWA_STATUS PollRearrangement(HWA_ADAPTER_HANDLE handle, quillo_hw* hw, u32* elapsed) {
    if (_HwaQuilloIsBaseDriverMode(handle)) {
        // The base driver runs the rearrangement; its busy answer is counted against the same budget so
        // that a driver that never finishes cannot hold the update for ever.
        for (;;) {
            const HWA_STATUS answer = _HwaQuilloBaseDriverReadDriverStatus(handle);
            if (answer != HWA_FLASH_BUSY || *elapsed >= HWA_QUILLO_REARRANGE_BUDGET_MS) {
                return answer;
            }
            HwaDelayMilliseconds(HWA_QUILLO_REARRANGE_POLL_MS);
            *elapsed += HWA_QUILLO_REARRANGE_POLL_MS;
        }
    }
    for (;;) {
        HwaDelayMilliseconds(HWA_QUILLO_REARRANGE_PAUSE_MS);
        const HWA_STATUS answer = _HwaQuilloWaitForAqEvent(handle, QUILLO_AQC_NVM_UPDATE, 0, NULL, 0);
        if (answer != HWA_NO_RECEIVE_PENDING) {
            return answer;
        }
        HwaDelayMilliseconds(HWA_QUILLO_REARRANGE_POLL_MS);
        *elapsed += HWA_QUILLO_REARRANGE_POLL_MS;
        u8 percent = 0;
        if (quillo_aq_nvm_progress(hw, &percent, NULL) == QUILLO_STATUS_OK) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Flash rearrangemet progress: %d%%.\n", (int)percent);
        } else {
            HwaMaskedDebugPrint(HWA_DEBUG_ERRORS, "Can't read rearrangemet progress.\n");
        }
        if (*elapsed >= HWA_QUILLO_REARRANGE_BUDGET_MS) {
            return answer;
        }
    }
}

// Where the transition firmware lies in the image: right behind the image's NVM bank 2 (module 14 as the
// image places it), as long as the device's module 20. Both must lie inside the image.
//
// The bank's pointer word is read as every pointer word of the layout is: with bit 15 a count of 4 KB
// pages, without it a count of 16-bit words (twice its value in bytes), which is also where the flat
// update takes module 14 from. Reading a pointer without bit 15 as a byte count instead would look for
// the firmware half-way to the bank, or inside the basic banks, and could make whatever lies there the
// device's running EMP image; the word reading keeps the firmware and the bank the update writes in step.
HWA_STATUS LocateTransitionFirmware(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32* offset,
                                    u32* size) {
    u32 bankSize = 0;
    HWA_STATUS status =
        HwaGetFlashModuleSizeFromBuffer(handle, QUILLO_MODULE_NVM_BANK, image, length, &bankSize);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Can't read NVM bank module size from image.\n");
        return status;
    }
    u8 pointerWord = 0;
    status = HwaGetFlashModulePointerOffset(handle, QUILLO_MODULE_NVM_BANK, &pointerWord);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Can't read NVM bank module size from image.\n");
        return status;
    }
    u16 pointer = 0;
    u64 bankEnd = (u64)length + 1; // no pointer: beyond the image
    if (_HwaQuilloReadImageSrWord(image, length, pointerWord, &pointer) == HWA_SUCCESS &&
        !_HwaQuilloIsNoModulePointer(pointer)) {
        bankEnd = (u64)_HwaQuilloModulePointerToOffset(pointer) + bankSize;
    }
    if (bankEnd > length) {
        HwaMaskedDebugPrint(kMessages, "NVM bank 2 is beyond NVM size.\n");
        return HWA_FLASH_IMAGE_BAD;
    }
    u32 empSize = 0;
    status = HwaGetFlashModuleSize(handle, QUILLO_MODULE_EMP_IMAGE, &empSize);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Can't read EMP image module size.\n");
        return status;
    }
    if (bankEnd + empSize > length) {
        HwaMaskedDebugPrint(kMessages, "NVM bank 2 is beyond NVM size.\n");
        return HWA_FLASH_IMAGE_BAD;
    }
    *offset = (u32)bankEnd;
    *size = empSize;
    return HWA_SUCCESS;
}

HWA_STATUS LoadTransitionFirmware(HWA_ADAPTER_HANDLE handle, u8* image, u32 length) {
    u32 offset = 0;
    u32 size = 0;
    HWA_STATUS status = LocateTransitionFirmware(handle, image, length, &offset, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Firmware for another device or another module must never become the running EMP image.
    status = _HwaQuilloCheckEmpImageDevice(handle, image + offset, size);
    if (status == HWA_SUCCESS) {
        status = HwaUpdateFlashModule(handle, QUILLO_MODULE_EMP_IMAGE, image + offset, size);
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Can't write transition FW during transition to flat NVM.\n");
    }
    return status;
}

// The ZIzare id the image carries, from its valid bank: the bank the device runs from after the update.
HWA_STATUS ImageZIzareId(u8* image, u32 length, u32* id) {
    u16 high = 0;
    u16 low = 0;
    HWA_STATUS status = _HwaQuilloReadImageSrWord(image, length, kZIzareHighWord, &high);
    if (status == HWA_SUCCESS) {
        status = _HwaQuilloReadImageSrWord(image, length, kZIzareLowWord, &low);
    }
    *id = (u32)high << 16 | low;
    return status;
}

// The preservation routines work on an image's shadow RAM in SR order: the valid bank, which is also what
// the update writes as the SR and where the image's ZIzare id is read.
template <class Preserve> HWA_STATUS PreserveInValidBank(u8* image, u32 length, Preserve preserve) {
    u32 bank = 0;
    HWA_STATUS status = _HwaQuilloGetImageBankOffset(image, length, &bank);
    if (status != HWA_SUCCESS) {
        return status;
    }
    HWA_QUILLO_IMAGE_WORDS words;
    status = _HwaQuilloOpenImageWords(image + bank, length - bank, &words);
    if (status == HWA_SUCCESS) {
        status = preserve(words.Words, words.Count);
        _HwaQuilloCloseImageWords(&words, status == HWA_SUCCESS ? TRUE : FALSE);
    }
    return status;
}

// The flat update of a transition to flat NVM, with the PFA filled first and the ZIzare id confirmed after.
// Write ownership is held throughout.
HWA_STATUS WriteFlatInTransition(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                 HWA_PROGRESS_CALLBACK progress) {
    HWA_STATUS status = PreserveInValidBank(image, length, [&](u16* words, u32 count) {
        return _HwaQuilloPreserveFieldsInTransitionToFlat(handle, flags, words, count);
    });
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Can't create PFA during transition to flat.\n");
        return status;
    }
    Report(progress, 15);
    const HWA_STATUS written = _HwaQuilloWriteFlatFlashImage(handle, image, length, flags, progress);
    if (written != HWA_SUCCESS && written != HWA_POWER_CYCLE_NEEDED && written != HWA_REBOOT_NEEDED) {
        HwaMaskedDebugPrint(kMessages, "Can't write flat NVM during transition to flat.\n");
        return written;
    }
    u32 deviceId = 0;
    status = HwaReadZIzareId(handle, &deviceId);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Can't read ZIzare ID from device.\n");
        return status;
    }
    u32 imageId = 0;
    status = ImageZIzareId(image, length, &imageId);
    if (status != HWA_SUCCESS) {
        return status;
    }
    HwaMaskedDebugPrint(kMessages, "Device Zizare ID %#X, Image Zizare ID %#X.\n", deviceId, imageId);
    if (deviceId != imageId) {
        HwaMaskedDebugPrint(kMessages,
                            "Device Zizare Id doesn't mach with image ZIzare Id - update failed.\n");
        return HWA_FLASH_WRITE_FAILED;
    }
    return written;
}

} // namespace

BOOLEAN _HwaQuilloIsTransitionFwAvailable(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL || _HwaQuilloAcquireToolsAq(handle, TRUE) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Error: Can not acquire Tools AQ.\n");
        return FALSE;
    }
    u8 percent = 0;
    const BOOLEAN running =
        quillo_aq_nvm_progress(&head->hw, &percent, NULL) == QUILLO_STATUS_OK ? TRUE : FALSE;
    HwaMaskedDebugPrint(kMessages,
                        running ? "Transition FW is availavle.\n" : "Transition FW is not availavle.\n");
    (void)_HwaQuilloReleaseToolsAq(handle);
    return running;
}

HWA_STATUS _HwaQuilloRearrangeNvm(HWA_ADAPTER_HANDLE handle, u8 request) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u32 elapsed = 0;
    HWA_STATUS answer = HWA_NO_RECEIVE_PENDING;
    bool held = false;
    for (u32 attempt = 1; attempt <= HWA_QUILLO_REARRANGE_ATTEMPTS; attempt++) {
        const HWA_STATUS owned = _HwaQuilloAcquireFlashOwnership(handle, TRUE);
        if (owned != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMessages, "Can't acquire flash ownership for write.\n");
            return owned;
        }
        held = true;
        // An event already pending cannot be this request's completion.
        (void)_HwaQuilloWaitForAqEvent(handle, 0, 0, NULL, 0);
        if (quillo_aq_rearrange_nvm(&head->hw, request, NULL) != QUILLO_STATUS_OK) {
            HwaMaskedDebugPrint(kMessages, "Error during execution of rearrangement command.\n");
            answer = HWA_FLASH_WRITE_FAILED;
            break;
        }
        answer = PollRearrangement(handle, &head->hw, &elapsed);
        if (answer == HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMessages, "Flash rearrangement finished successfully.\n");
            break;
        }
        const u32 left = HWA_QUILLO_REARRANGE_ATTEMPTS - attempt;
        HwaMaskedDebugPrint(kMessages, "Flash rearrangement failed, %d attempts left.\n", (int)left);
        (void)_HwaQuilloReleaseFlashOwnership(handle);
        held = false;
        if (left != 0) {
            HwaDelayMilliseconds(HWA_QUILLO_REARRANGE_RETRY_MS);
        }
    }
    return held ? _HwaQuilloReleaseAfterWrite(handle, answer) : answer;
}

HWA_STATUS _HwaQuilloSwitchNvmBank(HWA_ADAPTER_HANDLE handle) {
    static const char kName[] = "_HwaQuilloSwitchNvmBank";
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", kName);
    u8* bank = NULL;
    u16 control = 0;
    HWA_STATUS status = HwaReadEeprom16(handle, QUILLO_SR_CONTROL_WORD, &control);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Can't read NVM control word from device.\n");
    } else if ((control & QUILLO_SR_CONTROL_SECOND_COPY) == 0) {
        HwaMaskedDebugPrint(kMessages, "Correct NVM bank, we can procede with transition.\n");
    } else {
        HwaMaskedDebugPrint(kMessages, "Switching NVM banks.\n");
        u32 size = 0;
        status = HwaGetFlashModuleSize(handle, QUILLO_MODULE_NVM_BANK, &size);
        if (status != HWA_SUCCESS || size == 0) {
            HwaMaskedDebugPrint(kMessages, "Can't read NVM bank size.\n");
            status = status != HWA_SUCCESS ? status : HWA_FLASH_DOES_NOT_EXIST;
        } else if ((bank = static_cast<u8*>(HwaAllocateMemory(size, __FILE__, __LINE__))) == NULL) {
            HwaMaskedDebugPrint(kMessages, "Can't allocate memory for NVM bank.\n");
            status = HWA_RESOURCE_ALLOCATION_FAILED;
        } else if ((status = HwaReadFlashModule(handle, QUILLO_MODULE_NVM_BANK, 0, bank, size)) !=
                   HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMessages, "Can't read NVM bank.\n");
        } else if ((status = HwaUpdateFlashModule(handle, QUILLO_MODULE_NVM_BANK, bank, size)) !=
                   HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMessages, "NVM bank update failed.\n");
        } else if ((status = HwaReadEeprom16(handle, QUILLO_SR_CONTROL_WORD, &control)) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMessages, "Can't read NVM control word from device.\n");
        } else if ((control & QUILLO_SR_CONTROL_SECOND_COPY) != 0) {
            HwaMaskedDebugPrint(kMessages, "NVM bank, is still incorrect, can't continue transition.\n");
            status = HWA_FLASH_WRITE_FAILED;
        } else {
            HwaMaskedDebugPrint(kMessages, "Correct NVM bank, switching bank succeeded.\n");
        }
    }
    if (bank != NULL) {
        HwaFreeMemory(bank, __FILE__, __LINE__);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Exiting %s - status 0x%08X\n", kName, status);
    return status;
}

HWA_STATUS _HwaQuilloTransitionToFlatNvm(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                         HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloTransitionToFlatNvm");
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    if (_HwaQuilloIsTransitionFwAvailable(handle)) {
        HwaMaskedDebugPrint(kMessages, "Transition to flat FW is already loaded.\n");
    } else if ((status = LoadTransitionFirmware(handle, image, length)) != HWA_SUCCESS) {
        return status;
    }
    Report(progress, 5);
    BOOLEAN flat = FALSE;
    status = _HwaQuilloIsFlatNvm(handle, &flat, NULL, 0);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (!flat) {
        status = _HwaQuilloRearrangeNvm(handle, HWA_QUILLO_REARRANGE_TO_FLAT);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMessages, "Flash rearrangement failed.\n");
            return status;
        }
    }
    Report(progress, 10);
    status = HwaAcquireFlashOwnership(handle, TRUE);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Can't acquire flash ownership for write.\n");
        return status;
    }
    status = WriteFlatInTransition(handle, image, length, flags, progress);
    (void)HwaReleaseFlashOwnership(handle);
    return status;
}

HWA_STATUS _HwaQuilloTransitionToStructuredNvm(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                               HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloTransitionToStructuredNvm");
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (!_HwaQuilloIsTransitionFwAvailable(handle)) {
        HwaMaskedDebugPrint(kMessages, "Error. TFW is not loaded, transition can't be completed.\n");
        return HWA_FLASH_IMAGE_BAD;
    }
    BOOLEAN flat = FALSE;
    HWA_STATUS status = _HwaQuilloIsFlatNvm(handle, &flat, NULL, 0);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (flat) {
        status = _HwaQuilloRearrangeNvm(handle, HWA_QUILLO_REARRANGE_TO_STRUCTURED);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMessages, "Flash rearrangement failed in transition to structured NVM.\n");
            return status;
        }
    }
    status = PreserveInValidBank(image, length, [&](u16* words, u32 count) {
        return _HwaQuilloPreserveFieldsInTransitionToStructured(handle, flags, words, count);
    });
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Preservation faild in transition to structured NVM.\n");
        return status;
    }
    status = _HwaQuilloWriteStructuredFlashImage(handle, image, length,
                                                 flags | HWA_QUILLO_TRANSITION_STRUCTURED_FLAGS, progress);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages,
                            "Structured to structured update failed during transition to structured NVM.\n");
    }
    return status;
}
