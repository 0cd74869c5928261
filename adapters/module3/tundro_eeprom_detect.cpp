// The 10-gigabit adapter module's EEPROM settings check, trial detection and size word.
#include "tundro_eeprom_detect.h"

#include "device_api.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "shared/tundro_api.h"
#include "shared/tundro_regs.h"
#include "tundro_eeprom.h"
#include "tundro_i.h"

namespace {

// Tests whether the adapter's EEPROM can be used with the settings it came up with, searches for a
// working SPI address width when it cannot, and maintains the size code in word 0. The settings
// check loads the shared code's parameters, tries the checksum in both widths and falls back on
// manual detection, which writes a test pattern and then measures the size. Width, type and size
// live in both hw->eeprom and adapter->EepromInfo, so a mode change has to reach both copies. The
// size-word functions begin with a size query, turn the size into a code and merge that code into
// word 0 of an image or of the device.
constexpr HWA_DEBUG_MASK kEntry = HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_EEPROM;
constexpr HWA_DEBUG_MASK kEntryInit = HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_EEPROM | HWA_DEBUG_INIT;
constexpr HWA_DEBUG_MASK kDetection = HWA_DEBUG_EEPROM | HWA_DEBUG_INIT;

tundro_hw* HwOf(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroGetInterface(adapter);
    return iface != NULL ? &iface->hw : NULL;
}

// 1 when the stored checksum is right, with the two messages of the check.
u8 ChecksumIsCorrect(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(kDetection, "Verifying EEPROM checksum\n");
    // A status other than HWA_SUCCESS counts as incorrect, so a failed read and a wrong checksum
    // look the same to the caller.
    const bool correct = _HwaTundroCalculateEepromChecksum(adapter, NULL) == HWA_SUCCESS;
    HwaMaskedDebugPrint(kDetection, "Checksum is %s\n", correct ? "Correct" : "Incorrect");
    return correct ? 1 : 0;
}

// Refreshes the adapter's EEPROM information the way a size query does (it writes nothing).
HWA_EEPROM_INFO* QueriedEepromInfo(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    // Tested before the address of EepromInfo is formed, so callers can take NULL as a bad handle.
    if (HwOf(adapter) == NULL) {
        return NULL;
    }
    // The size itself is dropped; the query is made for its effect on EepromInfo. A failure is not
    // reported here, but the size-word computation repeats the query and returns its status.
    u32 size = 0;
    (void)HwaGetEepromSize(handle, &size);
    return &adapter->EepromInfo;
}

} // namespace

HWA_STATUS _HwaTundroSetSharedCodeEepromSettings(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Setting shared code EEPROM settings..\n");
    tundro_hw* hw = HwOf(adapter);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    (void)tundro_init_eeprom_params(hw);
    // The delay stays 0 while the settings are being tested and is raised to 10 below once the
    // stored settings have proved workable.
    hw->eeprom.semaphore_delay = 0;
    // With no EEPROM type there is nothing to validate at this point. Manual detection still tries
    // the stored settings by checksum before it writes a trial pattern.
    if (hw->eeprom.type == tundro_eeprom_none) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM,
                            "Manually detecting EEPROM settings because EEPROM image and EEC is invalid\n");
        return _HwaTundroManuallyDetectEeprom(adapter);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM,
                        "Shared code settings seem to work - bypassing manual EEPROM detection.\n");
    _HwaTundroFillEepromInfo(adapter);
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Validating EEPROM settings work\n");
    // This call can change the address width as a side effect, so on success the settings in force
    // may be the switched ones and not those the shared code reported.
    if (_HwaTundroAreStoredSettingsWorkable(adapter)) {
        hw->eeprom.semaphore_delay = 10;
        return HWA_SUCCESS;
    }
    // A shadow RAM in front of flash has no address width or size to find by trial.
    if (_HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_T104_CLASS)) {
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM,
                        "Manually detecting EEPROM settings because EEPROM image validation failed.\n");
    return _HwaTundroManuallyDetectEeprom(adapter);
}

HWA_STATUS _HwaTundroManuallyDetectEeprom(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(kEntryInit, "Entering _HwaTundroManuallyDetectEeprom\n");
    if (!_HwaIsAdapterHandleValid(handle, __FILE__, __LINE__)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    tundro_hw* hw = HwOf(adapter);
    if (hw == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The shared code's parameters first (they are read once, normally by the first size query): the
    // kind of NVM decides whether trials may be written at all.
    (void)tundro_init_eeprom_params(hw);
    hw->eeprom.word_size = TUNDRO_SPI_WORDS_16BIT;
    // The type step must come before the size step: finding the size by address wrap needs an
    // address width that already works.
    _HwaTundroDetermineEepromType(adapter);

    HWA_STATUS status = HWA_SUCCESS;
    if (adapter->EepromInfo.TypeDetermined) {
        u32 size = 0;
        _HwaGenericDetectEepromSize(handle, &size);
        // The cap keeps the size within the 16-bit field. A detected size of 65536 words, for
        // instance, would become 0 in the cast, and a zero word_size makes the access trial give
        // up at once.
        hw->eeprom.word_size =
            static_cast<u16>(size < TUNDRO_SPI_WORDS_16BIT ? size : TUNDRO_SPI_WORDS_16BIT);
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Unable to detect EEPROM\n");
        status = HWA_EEPROM_IMAGE_BAD;
    }
    // Runs on success and on failure, after word_size has its final value, so that EepromInfo is
    // refreshed from what detection left behind.
    _HwaTundroFillEepromInfo(adapter);
    return status;
}

// Tries the least intrusive test first: the stored settings by checksum, then a write trial with
// 16-bit addresses, then one with 8-bit addresses. The first that works ends the search. When none
// does, the 8-bit mode tried last stays set in both copies of the settings.
void _HwaTundroDetermineEepromType(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(kEntryInit, "Entering _HwaTundroDetermineEepromType\n");
    tundro_hw* hw = HwOf(adapter);
    if (hw == NULL) {
        return;
    }
    if (_HwaTundroAreStoredSettingsWorkable(adapter)) {
        // A right checksum proves the width even though the type still says there is no EEPROM.
        // Setting the mode with that width makes the type SPI and gives it the matching size.
        if (hw->eeprom.type == tundro_eeprom_none) {
            _HwaTundroSetEepromMode(adapter, hw->eeprom.address_bits);
        }
        HwaMaskedDebugPrint(kDetection,
                            "Initial settings for EEPROM addressing works, usiing %d bit addressing.\n",
                            static_cast<int>(hw->eeprom.address_bits));
        adapter->EepromInfo.TypeDetermined = 1;
        return;
    }
    _HwaTundroSetEepromMode(adapter, TUNDRO_SPI_ADDRESS_BITS_16);
    if (_HwaTundroDoesEepromAccessWork(adapter)) {
        adapter->EepromInfo.TypeDetermined = 1;
        HwaMaskedDebugPrint(kDetection, "Manually detected working 16 bit addressing mode.\n");
        return;
    }
    _HwaTundroSetEepromMode(adapter, TUNDRO_SPI_ADDRESS_BITS_8);
    if (_HwaTundroDoesEepromAccessWork(adapter)) {
        adapter->EepromInfo.TypeDetermined = 1;
        HwaMaskedDebugPrint(kDetection, "Manually detected working 8 bit addressing mode.\n");
        return;
    }
    HwaMaskedDebugPrint(
        kDetection | HWA_DEBUG_ERRORS,
        "EEPROM addressing mode manual detection not succeeded. No working addressing mode.\n");
}

// Not a pure query: when the first checksum fails, the other width is put in place and stays there
// even if the second checksum fails too. A caller that gets 0 must therefore set a mode itself
// before it relies on the width.
u8 _HwaTundroAreStoredSettingsWorkable(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(kEntryInit, "Entering _HwaTundroAreStoredSettingsWorkable\n");
    tundro_hw* hw = HwOf(adapter);
    if (hw == NULL) {
        return 0;
    }
    // Must precede the Kind test below, which reads the information refreshed here.
    _HwaTundroFillEepromInfo(adapter);
    // A shadow RAM in front of flash (t104 on) has no address width to get wrong, and a trial write
    // into it would only disturb the image the next flash update commits.
    if (_HwaTundroAdapterHas(adapter, HWA_TUNDRO_CAP_T104_CLASS) &&
        adapter->EepromInfo.Kind == tundro_flash) {
        return 1;
    }
    if (ChecksumIsCorrect(adapter)) {
        return 1;
    }
    // A stored width of 8 is switched to 16; every other value, 16 included, is switched to 8.
    const u16 other = hw->eeprom.address_bits == TUNDRO_SPI_ADDRESS_BITS_8 ? TUNDRO_SPI_ADDRESS_BITS_16
                                                                           : TUNDRO_SPI_ADDRESS_BITS_8;
    adapter->EepromInfo.AddressBits = other;
    hw->eeprom.address_bits = other;
    return ChecksumIsCorrect(adapter);
}

void _HwaTundroSetEepromMode(HWA_ADAPTER_STRUCTURE* adapter, u32 addressBits) {
    HwaMaskedDebugPrint(kEntry, "Entering _HwaTundroSetEepromMode\n");
    tundro_hw* hw = HwOf(adapter);
    if (hw == NULL) {
        return;
    }
    // Only the exact value for 16 bits selects that mode; anything else, 0 included, is treated as
    // 8 bits.
    const u16 bits =
        addressBits == TUNDRO_SPI_ADDRESS_BITS_16 ? TUNDRO_SPI_ADDRESS_BITS_16 : TUNDRO_SPI_ADDRESS_BITS_8;
    const u16 words = bits == TUNDRO_SPI_ADDRESS_BITS_16 ? TUNDRO_SPI_WORDS_16BIT : TUNDRO_SPI_WORDS_8BIT;
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Setting SPI %d bit address EEPROM\n", static_cast<int>(bits));
    adapter->EepromInfo.Kind = tundro_eeprom_spi;
    hw->eeprom.type = tundro_eeprom_spi;
    adapter->EepromInfo.AddressBits = bits;
    hw->eeprom.address_bits = bits;
    // The size set here is the full range of the width, not a measured one. The access trial takes
    // its test word from it, and manual detection replaces it with the detected size afterwards.
    adapter->EepromInfo.SizeInWords = words;
    hw->eeprom.word_size = words;
}

u8 _HwaTundroDoesEepromAccessWork(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(
        kEntry, "Entering _HwaTundroDoesEepromAccessWork to test EEPROM settings by trial and error\n");
    tundro_hw* hw = HwOf(adapter);
    // A size of 0 is refused because the subtraction below would wrap to word 0xFFFF.
    if (hw == NULL || hw->eeprom.word_size == 0) {
        return 0;
    }
    // Words count from 0, so a size of 256 gives trial word 0xFF.
    const u16 trial = static_cast<u16>(hw->eeprom.word_size - 1);
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Reading word 0x%x from EEPROM to save it off.\n", trial);
    u16 saved = 0;
    if (tundro_read_eeprom(hw, trial, &saved) != TUNDRO_SUCCESS) {
        // A word that cannot be read cannot be put back: the trial would leave its pattern in the EEPROM.
        return 0;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Writing 0x%x to word 0x%x in EEPROM\n",
                        TUNDRO_EEPROM_TRIAL_PATTERN, trial);
    (void)tundro_write_eeprom(hw, trial, TUNDRO_EEPROM_TRIAL_PATTERN);
    u16 readBack = 0;
    (void)tundro_read_eeprom(hw, trial, &readBack);
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Read 0x%x from word 0x%x in EEPROM\n", readBack, trial);
    // The value read back alone decides; the statuses of the trial write and of this read are not
    // consulted. Starting readBack at 0 keeps an untouched variable from holding a stray match.
    const bool works = readBack == TUNDRO_EEPROM_TRIAL_PATTERN;
    if (works) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Current settings work. EEPROM detection succeeded\n");
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM,
                            "Current settings do not work. EEPROM detection not yet complete.\n");
    }
    // The saved word goes back in either case: a write that landed but did not read back (a part that
    // reads and writes differently in this width) would otherwise leave the pattern in the EEPROM.
    (void)tundro_write_eeprom(hw, trial, saved);
    return works ? 1 : 0;
}

// ---- the size word ----------------------------------------------------------------------------------------

HWA_STATUS _HwaTundroComputeEepromSizeWord(HWA_ADAPTER_HANDLE handle, u16* sizeWord, u16* image,
                                           u32 imageWords) {
    if (sizeWord == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    HWA_STATUS status = HwaGetEepromSize(handle, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u32 halvings = 0;
    // Counts how often the size can be halved before it reaches 1, which is its base-2 logarithm
    // rounded down. 16384 gives 14, and so does 20000; 0 and 1 both give 0.
    for (u32 rest = size; rest > 1; rest >>= 1) {
        halvings++;
    }
    // Sizes below 64 words (an adapter opened without EEPROM access reports 0) have no code; one
    // computed anyway would spill into the bits of word 0 that must stay.
    const u32 highestCode = TUNDRO_NVM_SIZE_CODE_MASK >> TUNDRO_NVM_SIZE_CODE_SHIFT;
    // The lower bound is tested first because the values are unsigned: with too few halvings the
    // subtraction would wrap to a huge number.
    if (halvings < TUNDRO_NVM_SIZE_CODE_BASE_SHIFT ||
        halvings - TUNDRO_NVM_SIZE_CODE_BASE_SHIFT > highestCode) {
        return HWA_EEPROM_SIZE_INCORRECT;
    }
    // For 16384 words the code is 14 - 6 = 8, which lands in bits 11:8 as 0x0800. A word 0 of
    // 0x1234 then becomes 0x1834, with the bits outside the field kept.
    const u32 code = halvings - TUNDRO_NVM_SIZE_CODE_BASE_SHIFT;
    u16 word0 = 0;
    if (image != NULL && imageWords > 0) {
        word0 = image[TUNDRO_NVM_SIZE_WORD];
    } else {
        status = HwaReadEeprom16(handle, TUNDRO_NVM_SIZE_WORD, &word0);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    *sizeWord = static_cast<u16>((word0 & ~TUNDRO_NVM_SIZE_CODE_MASK) | (code << TUNDRO_NVM_SIZE_CODE_SHIFT));
    return HWA_SUCCESS;
}

// Leaves the EEPROM as it is: without an image, the computation reads word 0 from the device and
// returns the merged value through sizeWord.
HWA_STATUS _HwaTundroCalculateEepromSizeWord(HWA_ADAPTER_HANDLE handle, u16* sizeWord) {
    HwaMaskedDebugPrint(kEntry,
                        "Entering _HwaTundroCalculateEepromSizeWord to calculate the EEPROM size value to "
                        "be written to the EEPROM\n");
    return _HwaTundroComputeEepromSizeWord(handle, sizeWord, NULL, 0);
}

HWA_STATUS _HwaTundroUpdateEepromSizeWord(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                          BOOLEAN* changed) {
    // Cleared before the first exit, so that every early return, failures included, reports that
    // nothing was stored.
    if (changed != NULL) {
        *changed = FALSE;
    }
    const HWA_EEPROM_INFO* info = QueriedEepromInfo(handle);
    if (info == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // Other kinds succeed with image and device untouched. This comes before the empty-image test,
    // so an image without words is refused only for SPI parts.
    if (info->Kind != tundro_eeprom_spi) {
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(kEntry,
                        "Entering _HwaTundroUpdateEepromSizeWord to update the EEPROM size in the EEPROM\n");
    // An image without words has no word 0 to update; the device's is not the caller's to change here.
    if (image != NULL && imageWords == 0) {
        return HWA_PARAMETER_INVALID;
    }
    u16 updated = 0;
    HWA_STATUS status = _HwaTundroComputeEepromSizeWord(handle, &updated, image, imageWords);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u16 current = 0;
    if (image != NULL) {
        current = image[TUNDRO_NVM_SIZE_WORD];
    } else {
        status = HwaReadEeprom16(handle, TUNDRO_NVM_SIZE_WORD, &current);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    // Equal words end the call without a write, so repeating the update on an already correct word
    // 0 changes nothing and reports changed as FALSE.
    if (current == updated) {
        return HWA_SUCCESS;
    }
    if (image != NULL) {
        image[TUNDRO_NVM_SIZE_WORD] = updated;
    } else {
        // A refused write returns before changed is set, so TRUE means the new word was accepted.
        status = HwaWriteEeprom16(handle, TUNDRO_NVM_SIZE_WORD, updated);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    if (changed != NULL) {
        *changed = TRUE;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroVerifyEepromSizeWord(HWA_ADAPTER_HANDLE handle) {
    const HWA_EEPROM_INFO* info = QueriedEepromInfo(handle);
    if (info == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (info->Kind != tundro_eeprom_spi) {
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(kEntry, "Entering _HwaTundroVerifyEepromSizeWord to verify the EEPROM size is set "
                                "correctly in the EEPROM\n");
    u16 expected = 0;
    HWA_STATUS status = HwaCalculateEepromSizeWord(handle, &expected);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u16 stored = 0;
    status = HwaReadEeprom16(handle, TUNDRO_NVM_SIZE_WORD, &stored);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The computed word keeps the stored bits outside the size field, so a difference comes from
    // the size code. With 16384 words, a stored 0x1434 is compared with 0x1834 and reported as a
    // wrong size; nothing is corrected here.
    return stored != expected ? HWA_EEPROM_SIZE_INCORRECT : HWA_SUCCESS;
}
