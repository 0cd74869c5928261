// NVM layer of the hub LAN controllers. The 2048-word image lives in one of two banks of the LAN
// region of the platform flash; word 0x13 bits 15:14 mark a bank valid (10b), erased or being written
// (11b) or retired (00b), and words 0x00-0x3F sum to 0xBABA.
//
// Reads come from the valid bank, or from the shadow RAM for words written since the last commit.
// Writes land only in the shadow RAM. The checksum update commits the whole image, with the shadow's
// words and the new checksum, to the other bank: erase it, copy with signature 11b, mark it 10b, then
// retire the old bank (00b). At every moment at least one bank holds a complete, valid image.
#include "hwaprim.h"
#include "vesk_api.h"
#include "vesk_hub.h"
#include "vesk_nvm.h"
#include "vesk_osdep.h"
#include "vesk_regs.h"

namespace {

// The signature bit that the commit clears to turn the new bank's 11b into 10b (valid), in word 0x13 and in
// the dword of words 0x12 and 0x13; and the dword of words 0x12/0x13 without word 0x13's high byte, which
// the retire clears (-> 00b).
constexpr u16 kSignatureWritingBit = VESK_HUB_SIGNATURE_WORD_MASK & ~VESK_HUB_SIGNATURE_WORD_VALID;
constexpr u32 kSignatureWritingBitInDword = static_cast<u32>(kSignatureWritingBit) << 16;
constexpr u32 kDwordWithoutSignatureByte = 0x00FFFFFFu;
constexpr u32 kLowWord = 0x0000FFFFu;
constexpr u32 kHighWord = 0xFFFF0000u;

vesk_shadow_ram_entry* Shadow(vesk_hw* hw) {
    return hw->chip_data.g116.nvm_shadow;
}

void ResetShadow(vesk_hw* hw) {
    vesk_shadow_ram_entry* shadow = Shadow(hw);
    for (u32 i = 0; i < VESK_SHADOW_RAM_WORDS; i++) {
        shadow[i].modified = false;
        shadow[i].value = 0xFFFF;
    }
}

// Words past the image, and words past the bank: a bank smaller than the image holds only its first words,
// and a word beyond it would be read from the other bank (or from past the LAN region) as if it were
// the image's.
bool OutOfBounds(const vesk_hw* hw, u16 offset, u16 words) {
    const u32 limit = hw->nvm.size_words < hw->nvm.bank_size ? hw->nvm.size_words : hw->nvm.bank_size;
    return offset >= limit || words > limit - offset || words == 0;
}

bool SignatureValid(u8 highByte) {
    return (highByte & VESK_HUB_SIGNATURE_MASK) == VESK_HUB_SIGNATURE_VALID;
}

s32 DetectValidBank(vesk_hw* hw, u32* bank, bool* flashFailed);

// The bank to read from or to commit against. When neither bank carries a valid signature the image is
// taken from bank 0 (with the message). A flash cycle that fails while the signatures are read is
// different: the valid bank may well be the one that could not be read, so the caller gets the failure
// instead of a guess (a commit that guessed bank 0 would erase bank 1, perhaps the only valid image).
s32 FindBank(vesk_hw* hw, const char* caller, u32* bank, bool* valid) {
    bool flashFailed = false;
    *bank = 0;
    *valid = true;
    const s32 ret_val = DetectValidBank(hw, bank, &flashFailed);
    if (ret_val == VESK_OK) {
        return VESK_OK;
    }
    if (flashFailed) {
        return ret_val;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: Could not detect valid bank, assuming bank 0\n", caller);
    *bank = 0;
    *valid = false;
    return VESK_OK;
}

// The image the commit writes always carries signature 10b in word 0x13, so the checksum must be
// taken over that value. The old bank's own word already has it when that bank is valid; it does not
// when no bank is valid (the copy then comes from a bank 0 marked erased or retired), nor when word
// 0x13 was written with other signature bits. In those cases the word goes into the shadow RAM with
// 10b and the checksum is taken again.
s32 ForceValidSignature(vesk_hw* hw, bool oldBankValid) {
    const vesk_shadow_ram_entry& entry = Shadow(hw)[VESK_HUB_SIGNATURE_WORD];
    u16 word = entry.value;
    if (!entry.modified) {
        if (oldBankValid) {
            return VESK_OK;
        }
        const s32 ret_val = hw->nvm.ops.read(hw, VESK_HUB_SIGNATURE_WORD, 1, &word);
        if (ret_val != VESK_OK) {
            return ret_val;
        }
    }
    if ((word & VESK_HUB_SIGNATURE_WORD_MASK) == VESK_HUB_SIGNATURE_WORD_VALID) {
        return VESK_OK;
    }
    word = static_cast<u16>((word & ~VESK_HUB_SIGNATURE_WORD_MASK) | VESK_HUB_SIGNATURE_WORD_VALID);
    s32 ret_val = hw->nvm.ops.write(hw, VESK_HUB_SIGNATURE_WORD, 1, &word);
    if (ret_val != VESK_OK) {
        return ret_val;
    }
    return vesk_update_nvm_checksum_generic(hw);
}

// Which bank the commit writes: the one that is not valid (bank 1 when none is). Returns the bank to
// erase with the word offsets of the new and old bank starts.
struct CommitBanks {
    u32 eraseBank;
    u32 newStart;
    u32 oldStart;
    bool oldValid;
};

s32 ChooseBanks(vesk_hw* hw, const char* caller, CommitBanks* banks) {
    u32 bank = 0;
    bool valid = true;
    const s32 ret_val = FindBank(hw, caller, &bank, &valid);
    if (ret_val != VESK_OK) {
        return ret_val;
    }
    if (bank == 0) {
        *banks = CommitBanks{1, hw->nvm.bank_size, 0, valid};
    } else {
        *banks = CommitBanks{0, 0, hw->nvm.bank_size, valid};
    }
    return VESK_OK;
}

// The copy writes the whole image from the start of the new bank; a bank smaller than the image would
// let it run into whatever follows (the other bank, when the new one is bank 0).
s32 CheckBankHoldsImage(vesk_hw* hw, const char* caller) {
    if (hw->nvm.bank_size < VESK_HUB_NVM_WORDS || hw->nvm.bank_size < hw->nvm.size_words) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: NVM bank of %u words cannot hold the %u-word image\n",
                            caller, hw->nvm.bank_size, static_cast<u32>(VESK_HUB_NVM_WORDS));
        return VESK_E_NVM;
    }
    return VESK_OK;
}

// The end of both commits: release, reload on success, report on failure.
s32 FinishCommit(vesk_hw* hw, s32 ret_val, const char* caller) {
    hw->nvm.ops.release(hw);
    if (ret_val == VESK_OK) {
        vesk_reload_nvm(hw);
        HwaDelayMilliseconds(10);
    }
    if (ret_val != VESK_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: NVM update error: %d\n", caller, ret_val);
    }
    return ret_val;
}

// The start of both commits: the checksum word in the shadow, then (for the flash NVM) ownership, the
// bank choice and the erased new bank. Sets *copy when the caller goes on to copy the image; otherwise
// the returned status is the update's result.
s32 BeginCommit(vesk_hw* hw, const char* caller, CommitBanks* banks, bool* copy) {
    *copy = false;
    s32 ret_val = vesk_update_nvm_checksum_generic(hw);
    if (ret_val != VESK_OK) {
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: NVM update error: %d\n", caller, ret_val);
        return ret_val;
    }
    if (hw->nvm.type != vesk_nvm_flash_sw) {
        return VESK_OK;
    }

    hw->nvm.ops.acquire(hw);
    // A bank that cannot hold the image is refused before the signature word goes into the shadow RAM.
    ret_val = CheckBankHoldsImage(hw, caller);
    if (ret_val == VESK_OK) {
        ret_val = ChooseBanks(hw, caller, banks);
    }
    if (ret_val == VESK_OK) {
        ret_val = ForceValidSignature(hw, banks->oldValid);
    }
    if (ret_val == VESK_OK) {
        ret_val = vesk_erase_flash_bank_g116(hw, banks->eraseBank);
    }
    if (ret_val != VESK_OK) {
        return FinishCommit(hw, ret_val, caller);
    }
    *copy = true;
    return VESK_OK;
}

} // namespace

// ---- parameters ------------------------------------------------------------------------------------------

s32 vesk_init_nvm_params_g116(vesk_hw* hw) {
    VESK_ENTER();
    hw->nvm.type = vesk_nvm_flash_sw;

    if (hw->mac.type >= vesk_g122) {
        // The flash controller sits inside the register window and the LAN region starts the flash;
        // the strap tells the region's size, half of it per bank.
        hw->nvm.flash_base = 0;
        const u32 strap = vesk_read_reg(hw, VESK_HUB_STRAP);
        const u32 nvmBytes = (((strap >> 1) & VESK_HUB_STRAP_NVM_SIZE_MASK) + 1) * VESK_HUB_REGION_UNIT;
        hw->nvm.bank_size = nvmBytes / 2 / 2;
        hw->flash_window = static_cast<u8*>(hw->reg_window) + VESK_HUB_FLASH_WINDOW_OFFSET;
    } else {
        if (hw->flash_window == nullptr) {
            VESK_MSG("ERROR: Flash registers not mapped\n");
            return VESK_E_CONFIG;
        }
        const u32 region = vesk_read_flash_reg32(hw->adapter_handle, hw->flash_window, VESK_HUB_FLASH_REGION);
        const u32 base = region & VESK_HUB_REGION_BASE_MASK;
        const u32 limit = (region >> VESK_HUB_REGION_LIMIT_SHIFT) & VESK_HUB_REGION_BASE_MASK;
        hw->nvm.flash_base = base * VESK_HUB_REGION_UNIT;
        hw->nvm.bank_size = ((limit + 1 - base) * VESK_HUB_REGION_UNIT) / 2 / 2;
    }

    hw->nvm.size_words = VESK_HUB_NVM_WORDS;
    ResetShadow(hw);

    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "Shared code requesting mutex init, we ignore");
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "Shared code requesting mutex init, we ignore");

    // The LED default of the hub parts comes with their LED code; until then the generic fill's stays.
    hw->nvm.ops.acquire = vesk_acquire_nvm_g116;
    hw->nvm.ops.release = vesk_release_nvm_g116;
    hw->nvm.ops.validate = vesk_validate_nvm_checksum_g116;
    hw->nvm.ops.write = vesk_write_nvm_g116;
    hw->nvm.ops.valid_led_default = vesk_valid_led_default_g116;
    if (hw->mac.type >= vesk_g122) {
        hw->nvm.ops.read = vesk_read_nvm_g122;
        hw->nvm.ops.update = vesk_update_nvm_checksum_g122;
    } else {
        hw->nvm.ops.read = vesk_read_nvm_g116;
        hw->nvm.ops.update = vesk_update_nvm_checksum_g116;
    }
    return VESK_OK;
}

// Calls on one record never overlap, and the flash controller serialises its own cycles: nothing to lock.
s32 vesk_acquire_nvm_g116(vesk_hw* hw) {
    (void)hw;
    VESK_ENTER();
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "Shared code requesting mutex acquire, we ignore");
    return VESK_OK;
}

void vesk_release_nvm_g116(vesk_hw* hw) {
    (void)hw;
    VESK_ENTER();
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "Shared code requesting mutex release, we ignore");
}

// ---- valid bank ------------------------------------------------------------------------------------------

namespace {

constexpr char kDetectName[] = "vesk_valid_nvm_bank_detect_g116";

// The high byte of word 0x13 of a bank: from MAC type 25 on out of the dword at that word (words 0x13
// and 0x14, the signature in its bits 15:8), before that as the byte itself.
s32 ReadSignatureByte(vesk_hw* hw, u32 bank, u8* signature) {
    if (hw->mac.type >= vesk_g122 && hw->mac.type <= vesk_hubrix_next) {
        u32 dword = 0;
        const s32 ret_val = vesk_read_flash_dword_g116(hw, VESK_HUB_SIGNATURE_WORD + bank * hw->nvm.bank_size, &dword);
        *signature = static_cast<u8>(dword >> 8);
        return ret_val;
    }
    return vesk_read_flash_byte_g116(hw, VESK_HUB_SIGNATURE_BYTE + bank * 2 * hw->nvm.bank_size, signature);
}

// The bank detection; *flashFailed tells a failed flash read apart from two invalid signatures. Bank 0
// is tested first, so it wins when both are valid.
s32 DetectValidBank(vesk_hw* hw, u32* bank, bool* flashFailed) {
    *flashFailed = false;
    if (hw->mac.type == vesk_g116 || hw->mac.type == vesk_g117) {
        const u32 eec = vesk_read_reg(hw, VESK_EEC);
        if ((eec & VESK_HUB_EEC_BANK_VALID) == VESK_HUB_EEC_BANK_VALID) {
            *bank = (eec & VESK_HUB_EEC_BANK1) != 0 ? 1 : 0;
            return VESK_OK;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE,
                            "%s: Unable to determine valid NVM bank via EEC - reading flash signature\n",
                            kDetectName);
    }

    *bank = 0;
    for (u32 candidate = 0; candidate < 2; candidate++) {
        u8 signature = 0;
        const s32 ret_val = ReadSignatureByte(hw, candidate, &signature);
        if (ret_val != VESK_OK) {
            *flashFailed = true;
            return ret_val;
        }
        if (SignatureValid(signature)) {
            *bank = candidate;
            return VESK_OK;
        }
    }
    HwaMaskedDebugPrint(HWA_DEBUG_SHARED_CODE, "%s: ERROR: No valid NVM bank present\n", kDetectName);
    return VESK_E_NVM;
}

} // namespace

s32 vesk_valid_nvm_bank_detect_g116(vesk_hw* hw, u32* bank) {
    VESK_ENTER();
    bool flashFailed = false;
    return DetectValidBank(hw, bank, &flashFailed);
}

// ---- reads and writes ------------------------------------------------------------------------------------

s32 vesk_read_nvm_g116(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    VESK_ENTER();
    s32 ret_val = VESK_OK;
    if (OutOfBounds(hw, offset, words)) {
        VESK_MSG("nvm parameter(s) out of bounds\n");
        ret_val = VESK_E_NVM;
        VESK_MSG("NVM read error: %d\n", ret_val);
        return ret_val;
    }

    hw->nvm.ops.acquire(hw);
    u32 bank = 0;
    bool bankValid = true;
    ret_val = FindBank(hw, __func__, &bank, &bankValid);
    const u32 start = bank == 0 ? 0 : hw->nvm.bank_size;
    const vesk_shadow_ram_entry* shadow = Shadow(hw);
    for (u32 i = 0; ret_val == VESK_OK && i < words; i++) {
        const u32 word = static_cast<u32>(offset) + i;
        if (shadow[word].modified) {
            data[i] = shadow[word].value;
            continue;
        }
        ret_val = vesk_read_flash_word_g116(hw, start + word, &data[i]);
        if (ret_val != VESK_OK) {
            break;
        }
    }
    hw->nvm.ops.release(hw);

    if (ret_val != VESK_OK) {
        VESK_MSG("NVM read error: %d\n", ret_val);
    }
    return ret_val;
}

s32 vesk_read_nvm_g122(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    VESK_ENTER();
    s32 ret_val = VESK_OK;
    if (OutOfBounds(hw, offset, words)) {
        VESK_MSG("nvm parameter(s) out of bounds\n");
        ret_val = VESK_E_NVM;
        VESK_MSG("NVM read error: %d\n", ret_val);
        return ret_val;
    }

    hw->nvm.ops.acquire(hw);
    u32 bank = 0;
    bool bankValid = true;
    ret_val = FindBank(hw, __func__, &bank, &bankValid);
    const u32 start = bank == 0 ? 0 : hw->nvm.bank_size;
    const vesk_shadow_ram_entry* shadow = Shadow(hw);
    for (u32 i = 0; ret_val == VESK_OK && i < words; i += 2) {
        const u32 word = static_cast<u32>(offset) + i;
        const u32 flashWord = start + word;
        u32 dword = 0;
        if (words - i == 1) {
            // One word left: take it from the dword at the even word at or below it.
            if (shadow[word].modified) {
                data[i] = shadow[word].value;
                continue;
            }
            ret_val = vesk_read_flash_dword_g116(hw, flashWord - (flashWord % 2), &dword);
            if (ret_val != VESK_OK) {
                break;
            }
            data[i] = (flashWord % 2) == 0 ? static_cast<u16>(dword) : static_cast<u16>(dword >> 16);
            continue;
        }
        if (!(shadow[word].modified && shadow[word + 1].modified)) {
            ret_val = vesk_read_flash_dword_g116(hw, flashWord, &dword);
            if (ret_val != VESK_OK) {
                break;
            }
        }
        data[i] = shadow[word].modified ? shadow[word].value : static_cast<u16>(dword);
        data[i + 1] = shadow[word + 1].modified ? shadow[word + 1].value : static_cast<u16>(dword >> 16);
    }
    hw->nvm.ops.release(hw);

    if (ret_val != VESK_OK) {
        VESK_MSG("NVM read error: %d\n", ret_val);
    }
    return ret_val;
}

s32 vesk_write_nvm_g116(vesk_hw* hw, u16 offset, u16 words, u16* data) {
    VESK_ENTER();
    if (OutOfBounds(hw, offset, words)) {
        VESK_MSG("nvm parameter(s) out of bounds\n");
        return VESK_E_NVM;
    }
    hw->nvm.ops.acquire(hw);
    vesk_shadow_ram_entry* shadow = Shadow(hw);
    for (u32 i = 0; i < words; i++) {
        shadow[offset + i].modified = true;
        shadow[offset + i].value = data[i];
    }
    hw->nvm.ops.release(hw);
    return VESK_OK;
}

// ---- checksum update: the commit -------------------------------------------------------------------------

s32 vesk_update_nvm_checksum_g116(vesk_hw* hw) {
    VESK_ENTER();
    CommitBanks banks{};
    bool copy = false;
    s32 ret_val = BeginCommit(hw, __func__, &banks, &copy);
    if (!copy) {
        return ret_val;
    }

    // Copy byte by byte, with the signature still 11b (not yet valid).
    const vesk_shadow_ram_entry* shadow = Shadow(hw);
    for (u32 i = 0; i < VESK_HUB_NVM_WORDS; i++) {
        u16 data = 0;
        if (shadow[i].modified) {
            data = shadow[i].value;
        } else {
            ret_val = vesk_read_flash_word_g116(hw, banks.oldStart + i, &data);
            if (ret_val != VESK_OK) {
                break;
            }
        }
        if (i == VESK_HUB_SIGNATURE_WORD) {
            data |= VESK_HUB_SIGNATURE_WORD_MASK;
        }
        const u32 byteOffset = 2 * (banks.newStart + i);
        HwaDelayMicroseconds(100);
        ret_val = vesk_retry_write_flash_byte_g116(hw, byteOffset, static_cast<u8>(data));
        if (ret_val != VESK_OK) {
            break;
        }
        HwaDelayMicroseconds(100);
        ret_val = vesk_retry_write_flash_byte_g116(hw, byteOffset + 1, static_cast<u8>(data >> 8));
        if (ret_val != VESK_OK) {
            break;
        }
    }
    if (ret_val != VESK_OK) {
        VESK_MSG("Flash commit failed.\n");
        return FinishCommit(hw, ret_val, __func__);
    }

    // Mark the new bank valid (11b -> 10b), then retire the old one (-> 00b).
    u16 signature = 0;
    ret_val = vesk_read_flash_word_g116(hw, banks.newStart + VESK_HUB_SIGNATURE_WORD, &signature);
    if (ret_val == VESK_OK) {
        signature = static_cast<u16>(signature & ~kSignatureWritingBit);
        ret_val = vesk_retry_write_flash_byte_g116(hw, 2 * (banks.newStart + VESK_HUB_SIGNATURE_WORD) + 1,
                                                   static_cast<u8>(signature >> 8));
    }
    if (ret_val == VESK_OK) {
        ret_val = vesk_retry_write_flash_byte_g116(hw, 2 * banks.oldStart + VESK_HUB_SIGNATURE_BYTE, 0);
    }
    if (ret_val == VESK_OK) {
        ResetShadow(hw);
    }
    return FinishCommit(hw, ret_val, __func__);
}

s32 vesk_update_nvm_checksum_g122(vesk_hw* hw) {
    VESK_ENTER();
    CommitBanks banks{};
    bool copy = false;
    s32 ret_val = BeginCommit(hw, __func__, &banks, &copy);
    if (!copy) {
        return ret_val;
    }

    // Copy dword by dword, with the signature still 11b (not yet valid).
    const vesk_shadow_ram_entry* shadow = Shadow(hw);
    for (u32 i = 0; i < VESK_HUB_NVM_WORDS; i += 2) {
        u32 dword = 0;
        ret_val = vesk_read_flash_dword_g116(hw, banks.oldStart + i, &dword);
        if (shadow[i].modified) {
            dword = (dword & kHighWord) | shadow[i].value;
        }
        if (shadow[i + 1].modified) {
            dword = (dword & kLowWord) | (static_cast<u32>(shadow[i + 1].value) << 16);
        }
        if (ret_val != VESK_OK) {
            break;
        }
        if (i == VESK_HUB_SIGNATURE_WORD - 1) {
            dword |= static_cast<u32>(VESK_HUB_SIGNATURE_WORD_MASK) << 16;
        }
        HwaDelayMicroseconds(100);
        ret_val = vesk_retry_write_flash_dword_g116(hw, banks.newStart + i, dword);
        if (ret_val != VESK_OK) {
            break;
        }
    }
    if (ret_val != VESK_OK) {
        VESK_MSG("Flash commit failed.\n");
        return FinishCommit(hw, ret_val, __func__);
    }

    // Mark the new bank valid (word 0x13 bit 14 cleared: 11b -> 10b), then retire the old one (the
    // high byte of its word 0x13 cleared: -> 00b).
    u32 dword = 0;
    ret_val = vesk_read_flash_dword_g116(hw, banks.newStart + VESK_HUB_SIGNATURE_WORD - 1, &dword);
    if (ret_val == VESK_OK) {
        dword &= ~kSignatureWritingBitInDword;
        ret_val = vesk_retry_write_flash_dword_g116(hw, banks.newStart + VESK_HUB_SIGNATURE_WORD - 1, dword);
    }
    if (ret_val == VESK_OK) {
        ret_val = vesk_read_flash_dword_g116(hw, banks.oldStart + VESK_HUB_SIGNATURE_WORD - 1, &dword);
    }
    if (ret_val == VESK_OK) {
        dword &= kDwordWithoutSignatureByte;
        ret_val = vesk_retry_write_flash_dword_g116(hw, banks.oldStart + VESK_HUB_SIGNATURE_WORD - 1, dword);
    }
    if (ret_val == VESK_OK) {
        ResetShadow(hw);
    }
    return FinishCommit(hw, ret_val, __func__);
}

// ---- checksum validation ---------------------------------------------------------------------------------

s32 vesk_validate_nvm_checksum_g116(vesk_hw* hw) {
    VESK_ENTER();
    u16 word = VESK_HUB_VALID_CSUM_WORD_OLD;
    u16 validBit = VESK_HUB_VALID_CSUM_BIT_OLD;
    if (hw->mac.type >= vesk_g121 && hw->mac.type <= vesk_hubrix_next) {
        word = VESK_HUB_VALID_CSUM_WORD;
        validBit = VESK_HUB_VALID_CSUM_BIT;
    }

    u16 data = 0;
    s32 ret_val = hw->nvm.ops.read(hw, word, 1, &data);
    if (ret_val != VESK_OK) {
        return ret_val;
    }
    // An image without the valid-checksum bit gets it and is committed at once; images in the field
    // rely on this first validation to become valid.
    if ((data & validBit) == 0) {
        data |= validBit;
        ret_val = hw->nvm.ops.write(hw, word, 1, &data);
        if (ret_val != VESK_OK) {
            return ret_val;
        }
        ret_val = hw->nvm.ops.update(hw);
        if (ret_val != VESK_OK) {
            return ret_val;
        }
    }
    return vesk_validate_nvm_checksum_generic(hw);
}
