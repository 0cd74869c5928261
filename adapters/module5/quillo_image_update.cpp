// The 40-gigabit whole-image update through the firmware (quillo_image_update.h).
#include "quillo_image_update.h"

#include "device_api.h"
#include "device_api_nvm.h"
#include "hwadebug.h"
#include "hwamactypes.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_eeprom.h"
#include "quillo_flash_layout.h"
#include "quillo_flash_module.h"
#include "quillo_flash_validate.h"
#include "quillo_i.h"
#include "quillo_nvm_verify.h"
#include "quillo_preserve.h"
#include "quillo_transition.h"
#include "shared/quillo_aq_nvm.h"
#include "shared/quillo_regs.h"

namespace {

// Two message classes are used: flash progress and failures go to this one, while failures to
// carry device fields into a shadow RAM image go to the EEPROM class below.
constexpr u32 kMessages = HWA_DEBUG_FLASH;
constexpr u32 kPreserveMessages = HWA_DEBUG_EEPROM;
// The modules a structured update walks (those the device supports among them).
constexpr u32 kLastStructuredModule = QUILLO_MODULE_LAST_VALIDATED;
// One more than the highest module number, because modules count from 0. It sizes the list of
// supported modules in the structured writer, whose loop runs up to and including the last module,
// so the list cannot overflow.
constexpr u32 kStructuredModuleCount = kLastStructuredModule + 1;
// The flat update's two modules in their usual order, and while a transition runs.
constexpr u32 kFlatOrder[2] = {QUILLO_MODULE_FLAT_IMAGE, QUILLO_MODULE_NVM_BANK};
// Used by _HwaQuilloWriteFlatFlashImage when it finds the transition flag set. Both arrays must
// hold the same two modules, since the loop there takes exactly two entries from whichever it is
// given.
constexpr u32 kFlatOrderInTransition[2] = {QUILLO_MODULE_NVM_BANK, QUILLO_MODULE_FLAT_IMAGE};

// A NULL callback means the caller wants no progress, so the writers can report without testing
// for it themselves.
void Report(HWA_PROGRESS_CALLBACK progress, u64 percent) {
    if (progress != NULL) {
        progress(percent);
    }
}

// The transition flag: read and cleared in one step by the writers.
bool TakeTransitionFlag(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface == NULL) {
        return false;
    }
    // The value is copied before the clear, so the flag serves exactly one writer: a second call
    // returns false until SetTransitionFlag sets it again. An adapter without this interface
    // counts as having no transition running.
    const bool running = iface->NvmTransitionInProgress != 0;
    iface->NvmTransitionInProgress = 0;
    return running;
}
// The writers have no parameter for a running transition, so this adapter-wide flag carries it. It
// has to be set before the transition routine is called and must not outlive the update, or a
// later regular write would take the transition path.
void SetTransitionFlag(HWA_ADAPTER_HANDLE handle, bool running) {
    HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    if (iface != NULL) {
        iface->NvmTransitionInProgress = running ? 1 : 0;
    }
}

// Bit 15 of word 0x10 of the image's SR: the image wants the first NVM bank copy running first. The image
// may be a whole flash or (for the keep-config write) a shadow RAM alone.
HWA_STATUS ImageWantsBankSwitch(u8* image, u32 length, bool* wanted) {
    // `wanted` is written only on success. A caller has to check the status before using it, and
    // both callers here start it at false.
    u16 word = 0;
    const HWA_STATUS status = _HwaQuilloReadImageSrWord(image, length, QUILLO_SR_IMAGE_FLAGS, &word);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Error: Both SR basic banks are invalid.\n");
        return status;
    }
    *wanted = (word & QUILLO_SR_IMAGE_BANK_SWITCH) != 0;
    return HWA_SUCCESS;
}

// Turns the three preservation bits (mask 0x8000000A) into the level the firmware update takes.
// Other bits are ignored: flags 0x00000004 mask to 0 and give full preservation, 0x8000000C masks
// to 0x80000008 and gives partial, and the recovery flags 0x8000004A mask to the whole of
// 0x8000000A and give none.
u32 PreservationLevel(u32 flags) {
    const u32 bits = flags & HWA_QUILLO_IMAGE_PRESERVATION_FLAGS;
    if (bits == 0) {
        HwaMaskedDebugPrint(kMessages, "Full preservation selected\n");
        return HWA_QUILLO_PRESERVE_FULL;
    }
    if (bits == HWA_QUILLO_IMAGE_PRESERVATION_FLAGS) {
        HwaMaskedDebugPrint(kMessages, "No preservation selected.\n");
        return HWA_QUILLO_PRESERVE_NONE;
    }
    HwaMaskedDebugPrint(kMessages, "Partial preservation selected.\n");
    return HWA_QUILLO_PRESERVE_PARTIAL;
}

// Both writers ask this only after they have fetched the module from the image. The flag therefore
// suppresses the write, but an image from which module 7 cannot be fetched still fails, and a
// skipped module still counts in the progress.
bool SkipsModule7(u32 module, u32 flags) {
    return module == QUILLO_MODULE_FLAT_IMAGE && (flags & HWA_QUILLO_IMAGE_FLAG_SKIP_MODULE7) != 0;
}

// Module 0 of a structured update: the image's SR as words, with the device's PF allocation and Feature
// Configuration carried in unless the flags say no, written through the shadow-RAM image write with the
// device's SR as the current image. `failed` tells a failed write (reported as the module's failure) from
// a failed preparation.
HWA_STATUS WriteShadowRamModule(HWA_ADAPTER_HANDLE handle, const u8* data, u32 size, u32 flags,
                                bool* failed) {
    *failed = false;
    // Sizes from here on are in 16-bit words; an odd last byte of the module is dropped.
    const u32 words = size / 2;
    u32 srWords = 0;
    HWA_STATUS status = HwaGetEepromSize(handle, &srWords);
    // An unreadable size keeps its own status, while a size of zero on either side becomes
    // HWA_EEPROM_SIZE_INCORRECT. Both count as a failed write, so the caller reports them as the
    // module's failure.
    if (status != HWA_SUCCESS || srWords == 0 || words == 0) {
        *failed = true;
        return status != HWA_SUCCESS ? status : HWA_EEPROM_SIZE_INCORRECT;
    }
    // The device's SR may be shorter than the module that holds it in the flash: only what both hold is
    // compared and written.
    const u32 count = words < srWords ? words : srWords;
    // Both buffers have the module's full length, not the shorter `count`, because the
    // preservation routines below are given the whole image of `words` words. Only the first
    // `count` words of `current` are ever filled.
    u16* image = static_cast<u16*>(HwaAllocateMemory(words * 2, __FILE__, __LINE__));
    u16* current = static_cast<u16*>(HwaAllocateMemory(words * 2, __FILE__, __LINE__));
    // `failed` is still false here, so running out of memory reaches the caller of the update as
    // it is and not as a module failure.
    if (image == NULL || current == NULL) {
        status = HWA_RESOURCE_ALLOCATION_FAILED;
    } else {
        // The bytes are joined low byte first whatever the host's own order: 0x34 followed by 0x12
        // becomes 0x1234.
        for (u32 i = 0; i < words; i++) {
            image[i] = (u16)(data[2 * i] | data[2 * i + 1] << 8);
        }
        // The device's fields go into the copy, so the caller's image bytes stay untouched. This
        // has to happen before the write below, which takes the merged copy as the new content.
        if ((flags & HWA_QUILLO_IMAGE_FLAG_NO_PF_ALLOCATION) == 0) {
            status = _HwaQuilloPreservePfAllocation(handle, image, words);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kPreserveMessages, "ERROR: Can not update image to write");
            }
        }
        if (status == HWA_SUCCESS && (flags & HWA_QUILLO_IMAGE_FLAG_NO_FEATURE_CONFIG) == 0) {
            status = _HwaQuilloPreserveFeatureConfiguration(handle, image, words);
            // This status is taken to mean that the device has no such configuration to carry
            // over, so the image goes on with its own content. Any other failure stops the module
            // before anything is written.
            if (status == HWA_FEATURE_NOT_ENABLED_IN_HW) {
                status = HWA_SUCCESS;
            } else if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kPreserveMessages,
                                    "ERROR: Can not update image to write (preserve Feature Configuration)");
            }
        }
        if (status == HWA_SUCCESS) {
            // Without the device's SR the write's fallback would compare against nothing it can trust.
            *failed = true;
            // `failed` was raised just before this read, so a failure to read the device's shadow
            // RAM is reported like a failure of the write itself. It stays true after success too,
            // which does no harm because the caller looks at it only together with a failed
            // status.
            status = HwaReadEepromBuffer16(handle, 0, count, current);
            if (status == HWA_SUCCESS) {
                const BOOLEAN keep = (flags & HWA_QUILLO_IMAGE_FLAG_KEEP) != 0 ? TRUE : FALSE;
                status = HwaWriteEepromImage(handle, image, count, keep, current);
            }
        }
    }
    // Every path after the allocations comes through here, including the one where only one of the
    // two succeeded, so each buffer is tested on its own.
    if (image != NULL) {
        HwaFreeMemory(image, __FILE__, __LINE__);
    }
    if (current != NULL) {
        HwaFreeMemory(current, __FILE__, __LINE__);
    }
    return status;
}

} // namespace

// ---- the image as words
// ------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloOpenImageWords(u8* image, u32 length, HWA_QUILLO_IMAGE_WORDS* view) {
    // The view is put into its empty state before the image is checked. Closing it after any
    // failure with a non-NULL view is then harmless: Words is NULL and the close returns at once.
    // The view only borrows the image pointer, so the image must stay valid until a close with
    // `keep`.
    if (view == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    view->Image = image;
    view->Words = NULL;
    view->Count = 0;
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Five bytes give two words, and the fifth byte is in neither of them. An image of 0 or 1 byte
    // opens successfully as an empty view with Words still NULL, so callers must go by Count.
    const u32 count = length / 2;
    if (count == 0) {
        return HWA_SUCCESS;
    }
    view->Words = static_cast<u16*>(HwaAllocateMemory(count * 2, __FILE__, __LINE__));
    if (view->Words == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    for (u32 i = 0; i < count; i++) {
        view->Words[i] = (u16)(image[2 * i] | image[2 * i + 1] << 8);
    }
    // Count is set last, so a view whose allocation failed never claims to hold words.
    view->Count = count;
    return HWA_SUCCESS;
}

// Ends a view and frees its copy. Without `keep` all changes made to the words are lost and the
// image bytes stay as they were. A second close does nothing, because Words is set to NULL here.
void _HwaQuilloCloseImageWords(HWA_QUILLO_IMAGE_WORDS* view, BOOLEAN keep) {
    if (view == NULL || view->Words == NULL) {
        return;
    }
    // The reverse of the opening loop: 0x1234 goes back as 0x34, then 0x12. Image is written
    // through the borrowed pointer, exactly 2 * Count bytes of it.
    if (keep) {
        for (u32 i = 0; i < view->Count; i++) {
            view->Image[2 * i] = (u8)view->Words[i];
            view->Image[2 * i + 1] = (u8)(view->Words[i] >> 8);
        }
    }
    HwaFreeMemory(view->Words, __FILE__, __LINE__);
    view->Words = NULL;
    view->Count = 0;
}

// ---- the update ------------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloWriteSharedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                             HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloWriteSharedFlashImageEx");
    if (image == NULL || length < HWA_QUILLO_FLASH_IMAGE_MIN_BYTES) {
        HwaMaskedDebugPrint(kMessages, "Incorrect image size (image to small).\n");
        return HWA_FLASH_IMAGE_BAD;
    }
    // Held for the whole update. The flat writer and the OEM step acquire the queue again inside
    // this hold, and each of them pairs its own acquisition with a release. From here on the
    // function must not return early, or the release at the end would be missed.
    HWA_STATUS status = _HwaQuilloAcquireToolsAq(handle, TRUE);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Can't acquire tool AQ.\n");
        return status;
    }
    // The update may reset the EMP; the longest delay gives the firmware time to settle each time. A value
    // that cannot be read is not replaced: it could not be put back.
    u32 resetControl = 0;
    status = HwaReadMacRegister32(handle, QUILLO_RESET_CONTROL, &resetControl);
    // Decides on the restore at the end. When the read failed, the status is already a failure, so
    // every step below is passed over and the register is neither changed nor put back.
    const bool saved = status == HWA_SUCCESS;
    if (saved) {
        (void)_HwaQuilloWriteMacRegister32Aq(handle, QUILLO_RESET_CONTROL, HWA_QUILLO_UPDATE_RESET_DELAY);
    }
    // The steps below are each guarded by the status instead of returning, so that any failure
    // still runs down to the cleanup after the switch.
    u32 type = 0;
    u32 mode = 0;
    if (status == HWA_SUCCESS) {
        status = _HwaQuilloGetImageUpdateType(handle, &type, image, length);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMessages, "Can't retrieve required update type.\n");
        }
    }
    if (status == HWA_SUCCESS) {
        // The recovery bits are added before the dispatch, so whichever routine runs gets them. In
        // the flat writer they give preservation level none; in the structured writer they turn
        // off the carrying over of PF allocation and Feature Configuration and set the keep flag
        // of the shadow RAM write.
        status = HwaGetFirmwareRecoveryMode(handle, &mode);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMessages, "Can't get reocovery mode type.\n");
        } else if (mode != 0) {
            HwaMaskedDebugPrint(kMessages,
                                "Recovery mode detected, skipping preservation, preserved fields could be "
                                "corrupted.\n");
            flags |= HWA_QUILLO_IMAGE_FLAGS_RECOVERY;
        }
    }
    if (status == HWA_SUCCESS) {
        switch (type) {
        case QUILLO_UPDATE_FLAT: {
            // A flag left from earlier would make the flat writer use the transition order, so it
            // is cleared before a regular update.
            SetTransitionFlag(handle, false);
            bool switchBank = false;
            status = ImageWantsBankSwitch(image, length, &switchBank);
            // The bank has to be switched before the flat write starts. A failed switch ends the
            // update with no module written.
            if (status == HWA_SUCCESS && switchBank) {
                status = _HwaQuilloSwitchNvmBank(handle);
                if (status != HWA_SUCCESS) {
                    HwaMaskedDebugPrint(kMessages,
                                        "Error: can't switch NVM banks for transition to structured.\n");
                } else {
                    Report(progress, 5);
                }
            }
            if (status == HWA_SUCCESS) {
                status = _HwaQuilloWriteFlatFlashImage(handle, image, length, flags, progress);
            }
            break;
        }
        case QUILLO_UPDATE_STRUCTURED:
            SetTransitionFlag(handle, false);
            status = _HwaQuilloWriteStructuredFlashImage(handle, image, length, flags, progress);
            break;
        case QUILLO_UPDATE_TO_FLAT:
            // Set before the transition routine is called, so that the writer taking the flag
            // knows its image belongs to a layout change: the flat writer then reverses its module
            // order and the structured writer leaves out the validation.
            SetTransitionFlag(handle, true);
            status = _HwaQuilloTransitionToFlatNvm(handle, image, length, flags, progress);
            break;
        case QUILLO_UPDATE_TO_STRUCTURED:
            SetTransitionFlag(handle, true);
            status = _HwaQuilloTransitionToStructuredNvm(handle, image, length, flags, progress);
            break;
        default:
            status = HWA_FLASH_IMAGE_BAD;
            break;
        }
    }
    // Needed even though the writers take the flag themselves: a transition can fail before any
    // writer has run, and the flag would then mislead the next update.
    SetTransitionFlag(handle, false);
    if (saved) {
        (void)_HwaQuilloWriteMacRegister32Aq(handle, QUILLO_RESET_CONTROL, resetControl);
    }
    (void)_HwaQuilloReleaseToolsAq(handle);
    // The results of restoring the register and releasing the queue are dropped, so the caller
    // sees only the update's own result. That can be non-zero after a complete flat write, when a
    // power cycle or a reboot is needed.
    return status;
}

// Compares the layout of the image with that of the device. Different layouts call for a
// transition towards the image's layout. With equal layouts, running transition firmware means
// that an earlier transition was interrupted, and it is continued in the same direction; without
// that firmware it is a regular update.
HWA_STATUS _HwaQuilloGetImageUpdateType(HWA_ADAPTER_HANDLE handle, u32* type, u8* image, u32 length) {
    if (type == NULL || image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *type = 0;
    // This MAC type is answered before the image is looked at, so a wrong layout in the image is
    // not noticed here. `type` holds 0 until a decision is made, which is none of the
    // QUILLO_UPDATE values.
    if (HwaGetMacType(handle) == HWA_QUILLO_MAC_G1) {
        HwaMaskedDebugPrint(kMessages, "Structured NVM detected. Transition is not required.\n");
        *type = QUILLO_UPDATE_STRUCTURED;
        return HWA_SUCCESS;
    }
    BOOLEAN imageFlat = FALSE;
    HWA_STATUS status = _HwaQuilloIsFlatNvm(handle, &imageFlat, image, length);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Can't read NVM structure version from image.\n");
        return status;
    }
    BOOLEAN deviceFlat = FALSE;
    // The same routine is asked with no image, which makes it answer for the device.
    status = _HwaQuilloIsFlatNvm(handle, &deviceFlat, NULL, 0);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages, "Can't read NVM structure version from device.\n");
        return status;
    }
    const bool transitionFirmware = _HwaQuilloIsTransitionFwAvailable(handle) != FALSE;
    bool bankSwitch = false;
    // Read for every combination of layouts although only the flat-on-flat case uses it. An image
    // without a valid shadow RAM bank is therefore refused here whatever the update would have
    // been.
    status = ImageWantsBankSwitch(image, length, &bankSwitch);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (imageFlat && !deviceFlat) {
        HwaMaskedDebugPrint(kMessages, "Transition from structured to flat is required.\n");
        *type = QUILLO_UPDATE_TO_FLAT;
    } else if (!imageFlat && deviceFlat) {
        HwaMaskedDebugPrint(kMessages, "Transition from flat to structured is required.\n");
        *type = QUILLO_UPDATE_TO_STRUCTURED;
    } else if (imageFlat) {
        // The firmware is on its way to the structured layout while both sides still look flat.
        // Neither a regular flat update nor a transition back fits that state, so the image is
        // refused before anything is written.
        if (transitionFirmware && bankSwitch) {
            HwaMaskedDebugPrint(kMessages,
                                "TFW to structured NVM is running, can't perform regular flat update.\n");
            return HWA_FLASH_IMAGE_BAD;
        }
        if (transitionFirmware) {
            HwaMaskedDebugPrint(
                kMessages, "Transition from structured to flat is required - continure breaked update.\n");
            *type = QUILLO_UPDATE_TO_FLAT;
        } else {
            *type = QUILLO_UPDATE_FLAT;
        }
    } else if (transitionFirmware) {
        HwaMaskedDebugPrint(kMessages,
                            "Transition from flat to structured is required - continure breaked update.\n");
        *type = QUILLO_UPDATE_TO_STRUCTURED;
    } else {
        HwaMaskedDebugPrint(kMessages, "Structured NVM detected. Transition is not required.\n");
        *type = QUILLO_UPDATE_STRUCTURED;
    }
    return HWA_SUCCESS;
}

// Writes the two flat modules in the order the transition flag selects, then asks which reset the
// firmware needs. The flag is consumed as soon as the Tools queue is held, so a repeated call
// after a failure uses the usual order unless the flag is set again.
HWA_STATUS _HwaQuilloWriteFlatFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                         HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloWriteFlatFlashImage");
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = _HwaQuilloAcquireToolsAq(handle, TRUE);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const u32* order = TakeTransitionFlag(handle) ? kFlatOrderInTransition : kFlatOrder;
    const u32 level = PreservationLevel(flags);
    for (u32 done = 0; done < 2 && status == HWA_SUCCESS; done++) {
        const u32 module = order[done];
        HwaMaskedDebugPrint(kMessages, "Updating module 0x%X.\n", module);
        u8* data = NULL;
        u32 size = 0;
        // Sets `data` and `size` for this module; the write below uses them only after success. A
        // failure on the second module leaves the first one written.
        status = HwaGetModuleFromComboImage(handle, module, image, length, &data, &size);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMessages, "ERROR 0x%X: Cannot get module %d from image\n", status,
                                (int)module);
            break;
        }
        if (!SkipsModule7(module, flags)) {
            // Through the base driver when the adapter has one: it owns the admin queue whose completion
            // events the firmware path would wait for.
            status = _HwaQuilloIsBaseDriverMode(handle)
                         ? _HwaQuilloBaseDriverUpdateFlashModuleEx(handle, module, level, FALSE, data, size)
                         : _HwaQuilloUpdateFlashModuleEx(handle, module, level, 0, data, size);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kMessages, "ERROR 0x%X: Failed updating module %d\n", status,
                                    (int)module);
                break;
            }
        }
        // Two modules make two steps: 50 after the first and 100 after the second. The value 100
        // is reported before the reset level is known.
        Report(progress, (u64)(done + 1) * 100 / 2);
    }
    if (status == HWA_SUCCESS) {
        // Asked only after both modules are written. HWA_POWER_CYCLE_NEEDED and HWA_REBOOT_NEEDED
        // are non-zero yet mean that the write is complete, so a caller must not treat them as a
        // reason to write again.
        switch (_HwaQuilloGetPostUpdateResetLevel(handle)) {
        case HWA_QUILLO_RESET_POWER_CYCLE:
            status = HWA_POWER_CYCLE_NEEDED;
            break;
        case HWA_QUILLO_RESET_REBOOT:
            status = HWA_REBOOT_NEEDED;
            break;
        default:
            break;
        }
    }
    (void)_HwaQuilloReleaseToolsAq(handle);
    return status;
}

// Validates, pre-updates the EMP image, then writes the supported modules in ascending order and
// ends with the OEM step. The order matters: validation and pre-update can still refuse the image
// before the module loop has written anything.
HWA_STATUS _HwaQuilloWriteStructuredFlashImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags,
                                               HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloWriteStructuredFlashImage");
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_SUCCESS;
    // A transition checked what it needs itself: the image it writes is one the device has not got yet.
    if (!TakeTransitionFlag(handle) && (flags & HWA_QUILLO_IMAGE_FLAG_SKIP_VALIDATION) == 0) {
        // The transition flag is the first operand of the condition above, so it is taken and
        // cleared even when the flags skip the validation.
        status = _HwaQuilloValidateImageForUpdate(handle, 0xFFFFFFFFu, image, length);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    status = _HwaQuilloPreUpdateEmpImage(handle, image, length, flags);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kMessages,
                            "ERROR 0x%X: Cannot pre-update EMP Image to enable support for Adaptive NVM.\n",
                            status);
        return status;
    }
    u32 modules[kStructuredModuleCount];
    u32 count = 0;
    // The supported modules are collected first so that the progress can be a share of their
    // number. With 8 of them, finishing the third reports 3 * 100 / 8 = 37.
    for (u32 module = 0; module <= kLastStructuredModule; module++) {
        if (HwaIsFlashModuleSupported(handle, module)) {
            modules[count++] = module;
        }
    }
    SetTransitionFlag(handle, false);
    for (u32 position = 0; position < count; position++) {
        const u32 module = modules[position];
        HwaMaskedDebugPrint(kMessages, "Updating module 0x%X.\n", module);
        u8* data = NULL;
        u32 size = 0;
        status = HwaGetModuleFromComboImage(handle, module, image, length, &data, &size);
        // Only the metadata module may be absent from an image. The status is reset because a
        // failure left in it would be returned if this were the last module, and would also keep
        // the OEM step from running.
        if (status != HWA_SUCCESS && module == QUILLO_MODULE_METADATA) {
            HwaMaskedDebugPrint(kMessages, "WARNING: None-ANVM image skipping Metadata module update.\n");
            status = HWA_SUCCESS;
            continue;
        }
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMessages, "ERROR 0x%X: Cannot get module %d from image\n", status,
                                (int)module);
            break;
        }
        // Starts as true so that a failure of HwaUpdateFlashModule counts as a failed write. Only
        // WriteShadowRamModule can lower it, for a failure while it prepares the image.
        bool writeFailed = true;
        if (module == QUILLO_MODULE_SHADOW_RAM) {
            Report(progress, 5);
            status = WriteShadowRamModule(handle, data, size, flags, &writeFailed);
        } else if (!SkipsModule7(module, flags)) {
            status = HwaUpdateFlashModule(handle, module, data, size);
        }
        if (status != HWA_SUCCESS) {
            if (writeFailed) {
                HwaMaskedDebugPrint(kMessages, "ERROR 0x%X: Failed updating module %d\n", status,
                                    (int)module);
                // The module number goes into the low bits of the status and the original status
                // survives only in the message above: a failure in module 5 returns 0xC86A2F05.
                // Preparation failures of the shadow RAM keep their own status.
                status = HWA_FLASH_MODULE_UPDATE_FAILED | module;
            }
            break;
        }
        Report(progress, (u64)(position + 1) * 100 / count);
    }
    // Runs only after every module went through, and not at all on the G2 MAC. An adapter without
    // this step is no failure, but any other status becomes the result although the modules are
    // already written.
    if (status == HWA_SUCCESS && HwaGetMacType(handle) != HWA_QUILLO_MAC_G2) {
        status = HwaOemPostUpdate(handle);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kMessages, "ERROR: Can't run OEM post update flow\n");
            if (status == HWA_NOT_IMPLEMENTED) {
                HwaMaskedDebugPrint(kMessages, "OEM post update is not implemented.\n");
                status = HWA_SUCCESS;
            }
        }
    }
    return status;
}

HWA_STATUS _HwaQuilloOemPostUpdate(HWA_ADAPTER_HANDLE handle) {
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const HWA_STATUS status = _HwaQuilloAcquireToolsAq(handle, TRUE);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Firmware that does not know the command counts as success, and all other failures merge into
    // one status. The queue is released before the result is judged, so no path keeps it.
    const quillo_status_code result = quillo_aq_oem_post_update(&head->hw, NULL);
    (void)_HwaQuilloReleaseToolsAq(handle);
    return result == QUILLO_STATUS_OK || result == QUILLO_STATUS_NOT_IMPLEMENTED
               ? HWA_SUCCESS
               : HWA_ADMIN_QUEUE_COMMAND_FAILED;
}
