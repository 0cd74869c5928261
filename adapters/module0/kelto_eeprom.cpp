// EEPROM access of the gigabit adapter module.
//
// The NVM is detected once per adapter (the first size query, which every read and write makes):
// platform-hub and hardware-sequenced flash parts say what they have; real EEPROMs are checked with
// their stored settings and, when those do not work, found by trial. The result is cached in the
// adapter's EEPROM description and mirrored into the shared code's NVM fields.
#include "kelto_eeprom.h"

#include <cstring>

#include "device_api.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_flash.h"
#include "kelto_i.h"
#include "shared/vesk_api.h"
#include "shared/vesk_hub.h"
#include "shared/vesk_osdep.h"
#include "shared/vesk_regs.h"

namespace {

constexpr u16 kSizeWord = 0x12;
constexpr u32 kLargestEepromWords = 0x8000u;
// The longest program cycle of a serial EEPROM.
constexpr u32 kSerialWriteCycleMs = 10;

constexpr u16 kHubTestDeviceA = 0xF0FC;
constexpr u16 kHubTestDeviceB = 0xF0FD;

vesk_hw* HwOf(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    return iface != NULL ? &iface->Hw : NULL;
}

// A serial EEPROM behind the bit-banged lines: a program the part does not accept (write-protected, or
// refused) looks to the lines just like one it took, so only what the part holds afterwards tells.
bool BitBanged(const vesk_hw* hw) {
    return hw->nvm.type == vesk_nvm_eeprom_spi || hw->nvm.type == vesk_nvm_eeprom_microwire;
}

} // namespace

// ---- detection --------------------------------------------------------------------------------------------

void _HwaKeltoInitNvm(HWA_ADAPTER_STRUCTURE* adapter) {
    vesk_hw* hw = HwOf(adapter);
    if (hw == NULL) {
        return;
    }
    (void)vesk_init_nvm_params(hw);
    if (_HwaKeltoMacHas(_HwaKeltoLibraryMacTypeFromShared(hw->mac.type), HWA_KELTO_CAP_CLEAR_NVM_SETUP)) {
        vesk_write_reg(hw, VESK_CTRL_EXT, vesk_read_reg(hw, VESK_CTRL_EXT) & ~VESK_CTRL_EXT_NVM_SETUP_CLEAR);
    }
    hw->nvm.page_write_wait_ms = 0;
}

void _HwaKeltoReloadEeprom(HWA_ADAPTER_STRUCTURE* adapter) {
    (void)_HwaModifyMacReg(adapter, VESK_CTRL_EXT, 0, VESK_CTRL_EXT_EE_RST);
    HwaDelayMilliseconds(100);
}

void _HwaKeltoDetectAndIdEeprom(HWA_ADAPTER_STRUCTURE* adapter, BOOLEAN skipSettingsTest) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT, "Entering _HwaKeltoDetectAndIdEeprom\n");
    vesk_hw* hw = HwOf(adapter);
    if (hw == NULL) {
        return;
    }
    u32 depth = 0;
    (void)HwaPushDebugMaskIfEnabled(HWA_DEBUG_INIT, HWA_DEBUG_EEPROM | HWA_DEBUG_SHARED_CODE, &depth, TRUE);

    _HwaKeltoInitNvm(adapter);
    HWA_EEPROM_INFO& info = adapter->EepromInfo;
    switch (hw->nvm.type) {
    case vesk_nvm_flash_hw:
    case vesk_nvm_flash_sw:
    // The words kept in the controller's own one-time-programmable array: an emulated NVM too, with
    // no EEPROM behind it that the trial writes could find.
    case vesk_nvm_invm:
        info.Detected = TRUE;
        info.Present = TRUE;
        info.SizeInWords = hw->nvm.size_words;
        info.Kind = HWA_EEPROM_KIND_FLASH;
        // On the hub parts this also sets the valid-checksum bit and commits the image when it was clear.
        (void)vesk_validate_nvm_checksum(hw);
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM | HWA_DEBUG_INIT, "Detected emulated eeprom type.\n");
        break;
    case vesk_nvm_none:
        info.Present = FALSE;
        info.Kind = HWA_EEPROM_KIND_NONE;
        info.SizeInWords = 0;
        break;
    default: {
        info.Detected = TRUE;
        info.Present = TRUE;
        BOOLEAN unreadable = FALSE;
        const bool workable = !skipSettingsTest && _HwaKeltoAreStoredSettingsWorkable(adapter, &unreadable);
        if (unreadable) {
            // A word the part did not give says nothing of its settings: the trials that follow an
            // unworkable answer would write to it with settings that may be wrong. Nothing is decided;
            // the next NVM access detects again.
            HwaMaskedDebugPrint(HWA_DEBUG_INIT | HWA_DEBUG_ERRORS, "The EEPROM could not be read; not detected.\n");
            info.Detected = FALSE;
            info.SizeInWords = 0;
            (void)HwaPopDebugMaskIfEnabled(HWA_DEBUG_INIT, depth);
            return;
        }
        if (workable) {
            hw->nvm.page_write_wait_ms = 10;
        } else {
            _HwaKeltoDetermineEepromType(adapter);
            if (info.Kind == HWA_EEPROM_KIND_SPI) {
                HwaMaskedDebugPrint(HWA_DEBUG_INIT, "SPI EEPROM Detected\n");
                _HwaKeltoDetectSpiEepromSize(adapter);
            } else {
                HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Non-SPI EEPROM Detected. Skipping size detection.\n");
            }
        }
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "EepromSize: %d\n", static_cast<int>(info.SizeInWords));
        info.Present = TRUE;
        break;
    }
    }
    info.Detected = TRUE;
    (void)HwaPopDebugMaskIfEnabled(HWA_DEBUG_INIT, depth);
}

void _HwaKeltoLoadEepromSettings(HWA_ADAPTER_STRUCTURE* adapter) {
    vesk_hw* hw = HwOf(adapter);
    HWA_EEPROM_INFO& info = adapter->EepromInfo;
    info.Kind = hw->nvm.type == vesk_nvm_eeprom_microwire ? HWA_EEPROM_KIND_MICROWIRE
                : hw->nvm.type == vesk_nvm_flash_hw       ? HWA_EEPROM_KIND_FLASH
                                                          : HWA_EEPROM_KIND_SPI;
    info.AddressBits = hw->nvm.address_bits;
    info.PageSize = hw->nvm.page_size;
    info.SizeInWords = hw->nvm.size_words;
}

namespace {

// Whether the stored checksum holds with the settings in force (*valid), or the failure to read a word.
HWA_STATUS CheckStoredChecksum(HWA_ADAPTER_STRUCTURE* adapter, BOOLEAN* valid) {
    u16 calculated = 0;
    u16 stored = 0;
    *valid = FALSE;
    HWA_STATUS status = _HwaKeltoCalculateEepromChecksum(adapter, &calculated);
    if (status == HWA_SUCCESS) {
        status = HwaReadEeprom16(adapter, VESK_NVM_CHECKSUM_REG, &stored);
    }
    *valid = status == HWA_SUCCESS && calculated == stored ? TRUE : FALSE;
    return status;
}

} // namespace

BOOLEAN _HwaKeltoIsEepromChecksumValid(HWA_ADAPTER_STRUCTURE* adapter) {
    BOOLEAN valid = FALSE;
    (void)CheckStoredChecksum(adapter, &valid);
    return valid;
}

BOOLEAN _HwaKeltoAreStoredSettingsWorkable(HWA_ADAPTER_STRUCTURE* adapter, BOOLEAN* unreadable) {
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM | HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT,
                        "Entering _HwaKeltoAreStoredSettingsWorkable\n");
    vesk_hw* hw = HwOf(adapter);
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_EEC_PRESENT_CHECK) &&
        (_HwaReadMacReg(adapter, VESK_EEC) & VESK_EEC_PRESENT) == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT,
                            "HW does not believe EEPROM is present and valid. Flagging settings as "
                            "unworkable.\n");
        return FALSE;
    }
    _HwaKeltoLoadEepromSettings(adapter);
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_TRUST_EEPROM_SETTINGS)) {
        return TRUE;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Verifying EEPROM checksum\n");
    BOOLEAN valid = FALSE;
    if (CheckStoredChecksum(adapter, &valid) != HWA_SUCCESS) {
        if (unreadable != NULL) {
            *unreadable = TRUE;
        }
        return FALSE;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Checksum is %s\n", valid ? "Correct" : "Incorrect");
    if (!valid) {
        // The other address width.
        HWA_EEPROM_INFO& info = adapter->EepromInfo;
        const u16 bitsBefore = info.AddressBits;
        const u16 pageBefore = info.PageSize;
        if (info.AddressBits == 8) {
            info.AddressBits = 16;
            info.PageSize = 32;
        } else {
            info.AddressBits = 8;
            info.PageSize = 8;
        }
        hw->nvm.address_bits = info.AddressBits;
        hw->nvm.page_size = info.PageSize;
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Verifying EEPROM checksum\n");
        if (CheckStoredChecksum(adapter, &valid) != HWA_SUCCESS) {
            info.AddressBits = bitsBefore;
            info.PageSize = pageBefore;
            hw->nvm.address_bits = bitsBefore;
            hw->nvm.page_size = pageBefore;
            if (unreadable != NULL) {
                *unreadable = TRUE;
            }
            return FALSE;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Checksum is %s\n", valid ? "Correct" : "Incorrect");
    }
    return valid;
}

void _HwaKeltoUpdateEecdForEepromType(HWA_ADAPTER_STRUCTURE* adapter) {
    if (!_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_EEC_ADDR_SIZE)) {
        return;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_START_STOP_RESET, "Updating the EECD register for EEPROM type\n");
    const u32 eecd = _HwaReadMacReg(adapter, VESK_EEC);
    const u32 field = eecd & VESK_EEC_ADDR_SIZE_MASK;
    const u16 bits = adapter->EepromInfo.AddressBits;
    if (field == VESK_EEC_ADDR_SIZE_8 && bits != 8) {
        (void)HwaWriteMacRegister32(adapter, VESK_EEC,
                                    (eecd & ~VESK_EEC_ADDR_SIZE_MASK) | VESK_EEC_ADDR_SIZE_16);
    } else if (field == VESK_EEC_ADDR_SIZE_16 && bits != 16) {
        (void)HwaWriteMacRegister32(adapter, VESK_EEC,
                                    (eecd & ~VESK_EEC_ADDR_SIZE_MASK) | VESK_EEC_ADDR_SIZE_8);
    }
}

void _HwaKeltoSetEepromType(HWA_ADAPTER_STRUCTURE* adapter, BOOLEAN spi, u16 addressBits) {
    vesk_hw* hw = HwOf(adapter);
    HWA_EEPROM_INFO& info = adapter->EepromInfo;
    if (!spi) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Setting Microwire %d bit address EEPROM\n", addressBits);
        hw->nvm.type = vesk_nvm_eeprom_microwire;
        hw->nvm.opcode_bits = 3;
        hw->nvm.clock_delay_us = 50;
        hw->nvm.address_bits = addressBits;
        info.AddressBits = addressBits;
        hw->nvm.size_words = addressBits == 6 ? 64 : 256;
        info.SizeInWords = hw->nvm.size_words;
        info.Kind = HWA_EEPROM_KIND_MICROWIRE;
        return;
    }
    const u16 bits = addressBits == 16 ? 16 : 8;
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Setting SPI %d bit address EEPROM\n", bits);
    hw->nvm.type = vesk_nvm_eeprom_spi;
    hw->nvm.clock_delay_us = 1;
    hw->nvm.address_bits = bits;
    info.AddressBits = bits;
    if (bits == 16) {
        hw->nvm.opcode_bits = 8;
        hw->nvm.page_size = 32;
        hw->nvm.size_words = 0x4000;
    } else {
        hw->nvm.page_size = 8;
        hw->nvm.size_words = 256;
    }
    info.PageSize = hw->nvm.page_size;
    info.Kind = HWA_EEPROM_KIND_SPI;
    _HwaKeltoUpdateEecdForEepromType(adapter);
}

BOOLEAN _HwaKeltoDoesEepromAccessWork(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(
        HWA_DEBUG_EEPROM | HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT,
        "Entering _HwaKeltoDoesEepromAccessWork to test EEPROM settings by trial and error\n");
    vesk_hw* hw = HwOf(adapter);
    // The last word is the one whose change matters least.
    const u16 word = static_cast<u16>(hw->nvm.size_words - 1);
    u16 saved = 0;
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Reading word 0x%x from EEPROM to save it off.\n", word);
    (void)vesk_read_nvm(hw, word, 1, &saved);

    u16 pattern = 0xA5A5;
    if (saved == pattern) {
        pattern--;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Writing 0x%x to word 0x%x in EEPROM\n", pattern, word);
    (void)vesk_write_nvm(hw, word, 1, &pattern);
    u16 readBack = 0;
    (void)vesk_read_nvm(hw, word, 1, &readBack);
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Read 0x%x from word 0x%x in EEPROM\n", readBack, word);

    if (readBack == pattern) {
        HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Current settings work. EEPROM detection succeeded\n");
        (void)vesk_write_nvm(hw, word, 1, &saved);
        return TRUE;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Current settings do not work. EEPROM detection not yet complete.\n");
    return FALSE;
}

namespace {

// The words of an SPI part with 8 address bits (256 words, addressed by bytes with bit 8 in the opcode).
constexpr u16 kSpi8Words = 256;

// Reads the whole of an SPI part with 8 address bits, whatever the settings in force, and leaves the
// settings as they were. A trial write with 16 address bits reaches such a part as a write of its
// address byte and pattern into words of the checksummed area, which only this copy can take back.
bool ReadAsSpi8(vesk_hw* hw, u16* words) {
    const vesk_nvm_state kept = hw->nvm;
    hw->nvm.type = vesk_nvm_eeprom_spi;
    hw->nvm.opcode_bits = 8;
    hw->nvm.address_bits = 8;
    hw->nvm.page_size = 8;
    hw->nvm.size_words = kSpi8Words;
    hw->nvm.clock_delay_us = 1;
    const bool read = vesk_read_nvm(hw, 0, kSpi8Words, words) == VESK_OK;
    hw->nvm = kept;
    return read;
}

// Whether the copy is one of a valid NVM: words 0x00 to 0x3F sum to the NVM's checksum value. Only such
// a copy is put back; a copy the settings of the moment read wrongly (or of a blank part) is not.
bool Spi8CopyVerifies(const u16* words) {
    u16 sum = 0;
    for (u16 i = 0; i <= VESK_NVM_CHECKSUM_REG; i++) {
        sum = static_cast<u16>(sum + words[i]);
    }
    return sum == VESK_NVM_SUM;
}

// Puts back every word an earlier trial changed on the SPI part with 8 address bits just found.
void RestoreSpi8Words(vesk_hw* hw, const u16* before) {
    for (u16 i = 0; i < kSpi8Words; i++) {
        u16 now = 0;
        if (vesk_read_nvm(hw, i, 1, &now) == VESK_OK && now != before[i]) {
            u16 word = before[i];
            (void)vesk_write_nvm(hw, i, 1, &word);
        }
    }
}

} // namespace

void _HwaKeltoDetermineEepromType(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(
        HWA_DEBUG_EEPROM | HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT,
        "Entering _HwaKeltoDetermineEepromType - current EEPROM settings were not workable\n");
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_RISTAN)) {
        _HwaKeltoSetEepromType(adapter, TRUE, 16);
    }
    if (!_HwaKeltoAreStoredSettingsWorkable(adapter)) {
        // What an SPI part with 8 address bits holds before any trial writes to it.
        u16 spi8Words[kSpi8Words] = {};
        const bool haveSpi8Words = ReadAsSpi8(HwOf(adapter), spi8Words) && Spi8CopyVerifies(spi8Words);
        bool found = false;
        if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_MICROWIRE_TRIALS)) {
            const u16 microwireBits[] = {6, 8};
            for (u16 bits : microwireBits) {
                _HwaKeltoSetEepromType(adapter, FALSE, bits);
                if (_HwaKeltoDoesEepromAccessWork(adapter)) {
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            _HwaKeltoSetEepromType(adapter, TRUE, 16);
            if (!_HwaKeltoDoesEepromAccessWork(adapter)) {
                // The last trial: its settings stay whatever its test says.
                _HwaKeltoSetEepromType(adapter, TRUE, 8);
                if (_HwaKeltoDoesEepromAccessWork(adapter) && haveSpi8Words) {
                    RestoreSpi8Words(HwOf(adapter), spi8Words);
                }
            }
        }
    }
    adapter->EepromInfo.TypeDetermined = TRUE;
}

void _HwaKeltoDetectSpiEepromSize(HWA_ADAPTER_STRUCTURE* adapter) {
    vesk_hw* hw = HwOf(adapter);
    HWA_EEPROM_INFO& info = adapter->EepromInfo;
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    u16 word = 0;
    (void)vesk_read_nvm(hw, kSizeWord, 1, &word);

    // The size word: bits 15:14 01b mark it valid, bits 13:10 give the size as a power of two.
    const bool sizeWordValid = ((word >> 14) & 0x3u) == 1 && (word & 0xFu) != 0;
    bool fromWord = false;
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_SIZE_WORD) && sizeWordValid) {
        fromWord = true;
    } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_SIZE_WORD_FLAGGED) && sizeWordValid &&
               (word & 0x10u) != 0) {
        fromWord = true;
    }
    if (fromWord) {
        info.SizeInWords = 1u << (((word >> 10) & 0xFu) + 6);
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM | HWA_DEBUG_INIT,
                            "HEPSize different than 0000, took the EEPROM size from word 0x12\n");
    } else {
        // No usable size word: find the size by address wrap, over the largest addressable range.
        hw->nvm.size_words = static_cast<u16>(kLargestEepromWords);
        u32 size = 0;
        _HwaGenericDetectEepromSize(adapter, &size);
        hw->nvm.size_words = static_cast<u16>(size < kLargestEepromWords ? size : kLargestEepromWords);
    }
    if (info.SizeInWords > kLargestEepromWords) {
        info.SizeInWords = kLargestEepromWords;
    }
    if (fromWord) {
        // The shared code bounds every access by its own size: it must know the part the size word
        // names, not the trial's 16384 words.
        hw->nvm.size_words = static_cast<u16>(info.SizeInWords);
    }
}

// ---- operations -------------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoGetEepromSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if ((adapter->InitFlags & HWA_INIT_FLAG_EEPROM) == 0) {
        *size = 0;
        return HWA_SUCCESS;
    }
    if (!adapter->EepromInfo.Detected) {
        u32 depth = 0;
        (void)HwaPushDebugMaskIfEnabled(HWA_DEBUG_EEPROM, HWA_DEBUG_INIT, &depth, TRUE);
        if (_HwaKeltoIsHubMacType(_HwaKeltoGetLibraryMacType(adapter)) &&
            adapter->DeviceId != kHubTestDeviceA && adapter->DeviceId != kHubTestDeviceB) {
            (void)HwaKeltoMapAndIdFlash(adapter);
        }
        _HwaKeltoDetectAndIdEeprom(adapter, FALSE);
        (void)HwaPopDebugMaskIfEnabled(HWA_DEBUG_EEPROM, depth);
    }
    *size = adapter->EepromInfo.SizeInWords;
    // A detection that could not read the part leaves no size to answer.
    return adapter->EepromInfo.Detected ? HWA_SUCCESS : HWA_EEPROM_READ_FAILED;
}

HWA_STATUS _HwaKeltoManuallyDetectEeprom(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    _HwaKeltoDetectAndIdEeprom(adapter, TRUE);
    return HWA_SUCCESS;
}

BOOLEAN _HwaKeltoIsEepromPresent(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL || !_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_EEPROM_PRESENCE)) {
        return FALSE;
    }
    return (_HwaReadMacReg(adapter, VESK_EEC) & VESK_EEC_PRESENT) != 0 ? TRUE : FALSE;
}

HWA_STATUS _HwaKeltoReadEeprom16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_BITBANG_CLEAR_ON_READ)) {
        (void)_HwaModifyMacReg(adapter, VESK_EEC, 0, VESK_EEC_BITBANG_ERROR_CLEAR);
    }
    u32 size = 0;
    (void)HwaGetEepromSize(handle, &size);

    HWA_STATUS status = HWA_SUCCESS;
    u16 word = 0;
    if (value == NULL) {
        status = HWA_PARAMETER_INVALID;
    } else if (offset >= size) {
        status = HWA_EEPROM_INDEX_BAD;
    } else if (vesk_read_nvm(HwOf(adapter), static_cast<u16>(offset), 1, &word) != VESK_OK) {
        // The shared code's own value (a small negative number) means nothing to a library caller.
        status = HWA_EEPROM_READ_FAILED;
    } else if (word == 0xFFFF && _HwaDeviceAnswers(handle) != HWA_SUCCESS) {
        // A device that stopped decoding reads all ones on every NVM route: that is no word.
        status = HWA_EEPROM_READ_FAILED;
    } else {
        *value = word;
    }
    HwaDelayMicroseconds(100);
    return status;
}

HWA_STATUS _HwaKeltoReadEepromBuffer16(HWA_ADAPTER_HANDLE handle, u32 offset, u32 count, u16* buffer) {
    if (buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    const HWA_STATUS sizeStatus = HwaGetEepromSize(handle, &size);
    if (sizeStatus != HWA_SUCCESS) {
        return sizeStatus;
    }
    if (offset >= size) {
        return HWA_PARAMETER_INVALID;
    }
    // Words beyond the end of the NVM are not read.
    for (u32 i = 0; i < count && offset + i < size; i++) {
        const HWA_STATUS status = _HwaKeltoReadEeprom16(handle, offset + i, &buffer[i]);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoWriteEeprom16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_BITBANG_CLEAR_ON_WRITE)) {
        (void)_HwaModifyMacReg(adapter, VESK_EEC, 0, VESK_EEC_BITBANG_ERROR_CLEAR);
    }
    u32 size = 0;
    (void)HwaGetEepromSize(handle, &size);
    if (offset >= size) {
        return HWA_EEPROM_INDEX_BAD;
    }
    vesk_hw* hw = HwOf(adapter);
    // A chip without an NVM write (the one-time-programmable words of the flash-less parts) would
    // answer success for a word it never took.
    const bool writable = hw->nvm.ops.write != NULL && hw->nvm.ops.write != vesk_null_write_nvm;
    HWA_STATUS status =
        writable && vesk_write_nvm(hw, static_cast<u16>(offset), 1, &value) == VESK_OK ? HWA_SUCCESS
                                                                                        : HWA_EEPROM_WRITE_FAILURE;
    u16 readBack = 0;
    s32 readStatus = vesk_read_nvm(hw, static_cast<u16>(offset), 1, &readBack);
    if (status == HWA_SUCCESS && BitBanged(hw) && (readStatus != VESK_OK || readBack != value)) {
        // The part may still be programming, or the read may have failed on its own: once more after the
        // longest write cycle a serial part takes.
        HwaDelayMilliseconds(kSerialWriteCycleMs);
        readStatus = vesk_read_nvm(hw, static_cast<u16>(offset), 1, &readBack);
    }
    if (status == HWA_SUCCESS && BitBanged(hw) && (readStatus != VESK_OK || readBack != value)) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM | HWA_DEBUG_ERRORS, "EEPROM word 0x%x did not take 0x%04x\n",
                            static_cast<unsigned>(offset), static_cast<unsigned>(value));
        status = HWA_EEPROM_WRITE_FAILURE;
    }
    // A bit-banged EEPROM of a device that stopped decoding looks ready at every poll, and a shadow-RAM
    // write never reaches the device at all: neither is a word written.
    if (status == HWA_SUCCESS && _HwaDeviceAnswers(handle) != HWA_SUCCESS) {
        status = HWA_EEPROM_WRITE_FAILURE;
    }
    HwaDelayMicroseconds(100);
    return status;
}

namespace {

// The g112 parts keep flash opcodes in their NVM: they must match the bound flash part.
void FixG112FlashOpcodes(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Checking and updating g112 flash OpCodes\n");
    HWA_FLASH_INFO flash;
    std::memset(&flash, 0, sizeof flash);
    const HWA_STATUS described = HwaGetFlashInfoStructure(adapter, &flash);
    const HWA_EEPROM_INFO eeprom = adapter->EepromInfo;
    if (eeprom.Kind != HWA_EEPROM_KIND_FLASH) {
        return;
    }
    // The words follow the bound part: without one there is nothing to compare them with, and its
    // empty opcode fields would be written over the NVM's own. A word that cannot be read is left
    // alone rather than rebuilt from nothing.
    if (described != HWA_SUCCESS || flash.PartBound == 0) {
        return;
    }
    u16 word = 0;
    if (HwaReadEeprom16(adapter, 0x11, &word) == HWA_SUCCESS && (word >> 8) != flash.BoundPart.SmallEraseOpcode) {
        word = static_cast<u16>((word & 0x00FFu) | (flash.BoundPart.SmallEraseOpcode << 8));
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "  Fixing word 11h, was incorrect sector erase opcode.\n");
        (void)HwaWriteEeprom16(adapter, 0x11, word);
    }

    if (HwaReadEeprom16(adapter, 0x12, &word) != HWA_SUCCESS) {
        return;
    }
    const u16 eraseSize = static_cast<u16>(word & 0x000Cu);
    if (flash.BoundPart.SmallSector == 256 && eraseSize != 0) {
        word = static_cast<u16>(word & ~0x000Cu);
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "  Fixing word 12h, was incorrect sector erase size.\n");
        (void)HwaWriteEeprom16(adapter, 0x12, word);
    } else if (flash.BoundPart.SmallSector == 4096 && eraseSize != 0x0004u) {
        word = static_cast<u16>((word & ~0x000Cu) | 0x0004u);
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "  Fixing word 12h, was incorrect sector erase size.\n");
        (void)HwaWriteEeprom16(adapter, 0x12, word);
    }
    if ((word & 0x0080u) == 0) {
        word = static_cast<u16>(word | 0x0080u);
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "  Fixing word 12h, setting FLOP loaded from NVM.\n");
        (void)HwaWriteEeprom16(adapter, 0x12, word);
    }

    if (HwaReadEeprom16(adapter, 0x15, &word) == HWA_SUCCESS && (word & 0x0080u) != 0) {
        word = static_cast<u16>(word & ~0x0080u);
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "  Fixing word 15h, disabling HW NVM ID.\n");
        (void)HwaWriteEeprom16(adapter, 0x15, word);
    }
}

} // namespace

HWA_STATUS _HwaKeltoUpdateEepromChecksum(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    if (_HwaKeltoIsHubMacType(mac)) {
        // The hub parts accept an image only with their valid-checksum bit set.
        const bool word3 = _HwaKeltoMacHas(mac, HWA_KELTO_CAP_HUB_CSUM_WORD3) != FALSE;
        const u32 word = word3 ? VESK_HUB_VALID_CSUM_WORD : VESK_HUB_VALID_CSUM_WORD_OLD;
        const u16 bit = word3 ? VESK_HUB_VALID_CSUM_BIT : VESK_HUB_VALID_CSUM_BIT_OLD;
        u16 value = 0;
        HWA_STATUS status = HwaReadEeprom16(handle, word, &value);
        if (status != HWA_SUCCESS) {
            // Writing back a word that was not read would put garbage into the committed image.
            return status;
        }
        status = HwaWriteEeprom16(handle, word, static_cast<u16>(value | bit));
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G112_FLASH_OPCODES)) {
        FixG112FlashOpcodes(adapter);
    }
    vesk_hw* hw = HwOf(adapter);
    HWA_STATUS status = vesk_update_nvm_checksum(hw) == VESK_OK ? HWA_SUCCESS : HWA_EEPROM_WRITE_FAILURE;
    u16 word0 = 0;
    (void)vesk_read_nvm(hw, 0, 1, &word0);
    // On a serial part only what it holds tells whether the checksum word took; a read that failed on its
    // own gets one more chance after the part's longest write cycle.
    if (status == HWA_SUCCESS && BitBanged(hw) && vesk_validate_nvm_checksum(hw) != VESK_OK) {
        HwaDelayMilliseconds(kSerialWriteCycleMs);
        if (vesk_validate_nvm_checksum(hw) != VESK_OK) {
            status = HWA_EEPROM_WRITE_FAILURE;
        }
    }
    // Summed from a silent device's all-ones words and written where nothing decodes: no checksum.
    if (status == HWA_SUCCESS && _HwaDeviceAnswers(handle) != HWA_SUCCESS) {
        status = HWA_EEPROM_WRITE_FAILURE;
    }
    return status;
}

HWA_STATUS _HwaKeltoVerifyEepromChecksum(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (vesk_validate_nvm_checksum(HwOf(adapter)) != VESK_OK) {
        return HWA_EEPROM_READ_FAILED;
    }
    // A part without a checksum (the one-time-programmable words of the flash-less parts) has nothing to
    // check, and a silent device's all-ones words check nothing either: what verifies is an NVM that is there.
    return _HwaDeviceAnswers(handle) == HWA_SUCCESS ? HWA_SUCCESS : HWA_EEPROM_READ_FAILED;
}

HWA_STATUS _HwaKeltoCalculateEepromChecksum(HWA_ADAPTER_HANDLE handle, u16* checksum) {
    if (_HwaAdapterOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (checksum == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // A word that could not be read leaves no checksum to report: a sum made without it would be
    // taken for the NVM's own.
    u16 sum = 0;
    for (u16 i = 0; i < VESK_NVM_CHECKSUM_REG; i++) {
        u16 word = 0;
        const HWA_STATUS status = HwaReadEeprom16(handle, i, &word);
        if (status != HWA_SUCCESS) {
            return status;
        }
        sum = static_cast<u16>(sum + word);
    }
    *checksum = static_cast<u16>(VESK_NVM_SUM - sum);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoCalculateEepromSizeWordNone(HWA_ADAPTER_HANDLE handle, u16* sizeWord) {
    (void)handle;
    (void)sizeWord;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoUpdateEepromSizeWordNone(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                             BOOLEAN* changed) {
    (void)handle;
    (void)image;
    (void)words;
    (void)changed;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoVerifyEepromSizeWordNone(HWA_ADAPTER_HANDLE handle) {
    (void)handle;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoGetPrivateValue(u32* value) {
    if (value != NULL) {
        *value = 0;
    }
    return HWA_SUCCESS;
}
