// The blank NVM's shadow RAM in the flash (quillo_blank_flash.h).
#include "quillo_blank_flash.h"

#include "device_api.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_eeprom.h"
#include "quillo_flash_layout.h"
#include "quillo_flash_prog.h"
#include "quillo_mac_addr.h"
#include "quillo_pelm_flash.h"

namespace {

// Section id -> the SR word that points at it.
constexpr u8 kSectionPointerWords[HWA_QUILLO_SECTION_COUNT] = {
    0x06, 0x0A, 0x0D, 0x37, 0x28, 0x27, 0x16, 0x30, 0x31, 0x2F, 0x17, 0x08, 0x38, 0x3C, 0x3B, 0x4A, 0x48,
    0x07, 0x3E, 0x03, 0x04, 0x09, 0x0E, 0x0F, 0x46, 0x05, 0x0B, 0x40, 0x42, 0x44, 0x4B, 0x4D, 0x49, 0x4E};
// The SR checksum word and what the checksum makes the bank's sum.
constexpr u32 kChecksumWord = 0x3F;
constexpr u16 kChecksumBase = 0xBABA;
// The VPD and PCIe ALT auto-load areas the checksum leaves out.
constexpr u32 kSkippedAreaBytes = 1024;
constexpr u16 kImmediateFieldsLayout = 0x4000;

const char kSectionPointer[] = "_HwaQuilloBlankFlashGetSectionPointer";

// A copy of the valid bank, read into memory, patched and committed into the other bank with its checksum.
class BankEdit {
  public:
    explicit BankEdit(HWA_ADAPTER_HANDLE handle) : handle_(handle) {}
    ~BankEdit() {
        if (bytes_ != NULL) {
            HwaFreeMemory(bytes_, __FILE__, __LINE__);
        }
    }
    BankEdit(const BankEdit&) = delete;
    BankEdit& operator=(const BankEdit&) = delete;

    HWA_STATUS Load() {
        HWA_STATUS status = _HwaQuilloBlankFlashGetShadowRamPointer(handle_, &bank_);
        if (status != HWA_SUCCESS) {
            return status;
        }
        bytes_ = static_cast<u8*>(HwaAllocateMemory(QUILLO_NVM_BANK_BYTES, __FILE__, __LINE__));
        if (bytes_ == NULL) {
            return HWA_RESOURCE_ALLOCATION_FAILED;
        }
        // A dword at a time: the bank is whole dwords from an aligned start.
        for (u32 i = 0; i < QUILLO_NVM_BANK_BYTES; i += 4) {
            u32 dword = 0;
            status = HwaReadFlash32(handle_, bank_ + i, &dword);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Failed to read flash at offset: %x\n", bank_ + i);
                return status;
            }
            for (u32 b = 0; b < 4; b++) {
                bytes_[i + b] = (u8)(dword >> 8 * b);
            }
        }
        offBy_ = (u16)(Stored() - Checksum());
        return HWA_SUCCESS;
    }
    u32 Bank() const { return bank_; }
    const u8* Bytes() const { return bytes_; }
    // The byte at flash offset `offset`, which must lie in the bank.
    HWA_STATUS Put8(u32 offset, u8 value) {
        if (offset < bank_ || offset - bank_ >= QUILLO_NVM_BANK_BYTES) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Offset 0x%X lies outside the Shadow RAM bank\n",
                                offset);
            return HWA_FLASH_INDEX_BAD;
        }
        bytes_[offset - bank_] = value;
        return HWA_SUCCESS;
    }
    HWA_STATUS Put16(u32 offset, u16 value) {
        const HWA_STATUS status = Put8(offset, (u8)value);
        return status == HWA_SUCCESS ? Put8(offset + 1, (u8)(value >> 8)) : status;
    }
    u16 Checksum() const { return _HwaQuilloBankChecksum(bytes_, bank_); }
    u16 Stored() const {
        return (u16)(bytes_[HWA_QUILLO_BANK_CHECKSUM_BYTE] | bytes_[HWA_QUILLO_BANK_CHECKSUM_BYTE + 1] << 8);
    }
    // The copy with its checksum into the other bank, which then is the valid one. The checksum is made
    // good with `makeGood`; otherwise a bank loaded with a checksum that did not verify keeps it wrong by as
    // much: a change of a few words is no reason to vouch for all the others.
    HWA_STATUS Commit(BOOLEAN makeGood = FALSE) {
        const u16 checksum = (u16)(Checksum() + (makeGood ? 0 : offBy_));
        bytes_[HWA_QUILLO_BANK_CHECKSUM_BYTE] = (u8)checksum;
        bytes_[HWA_QUILLO_BANK_CHECKSUM_BYTE + 1] = (u8)(checksum >> 8);
        const u32 target =
            bank_ == QUILLO_NVM_BANK0_OFFSET ? QUILLO_NVM_BANK1_OFFSET : QUILLO_NVM_BANK0_OFFSET;
        return _HwaQuilloCommitBank(handle_, _HwaQuilloSectorWriter(handle_), bytes_, target, bank_);
    }

  private:
    HWA_ADAPTER_HANDLE handle_;
    u32 bank_ = 0;
    u8* bytes_ = NULL;
    u16 offBy_ = 0; // the stored checksum less the right one, as loaded
};

// The flash word at `offset` of the valid bank's SR word `word`.
HWA_STATUS BankWord(HWA_ADAPTER_HANDLE handle, u32 bank, u32 word, u16* value) {
    return HwaReadFlash16(handle, bank + word * 2, value);
}

// A power cut between the marking of a committed bank and the clearing of the old bank's mark leaves both
// banks marked. Both hold a whole shadow RAM whose checksum holds, and the controller loads bank 0. Every
// write first keeps that bank and clears the other's mark (one program of its first bytes, which a cut
// leaves done or not done), so that the next write resolves the state instead of refusing for ever.
HWA_STATUS KeepLoadedBank(HWA_ADAPTER_HANDLE handle) {
    u16 first[2] = {0, 0};
    const u32 banks[2] = {QUILLO_NVM_BANK0_OFFSET, QUILLO_NVM_BANK1_OFFSET};
    for (u32 i = 0; i < 2; i++) {
        const HWA_STATUS status = HwaReadFlash16(handle, banks[i], &first[i]);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Flash read failed\n");
            return status;
        }
    }
    if ((first[0] & QUILLO_NVM_BANK_VALID_MASK) != QUILLO_NVM_BANK_VALID ||
        (first[1] & QUILLO_NVM_BANK_VALID_MASK) != QUILLO_NVM_BANK_VALID) {
        return HWA_SUCCESS; // one mark, or none: the bank lookup decides
    }
    u32 loaded = QUILLO_NVM_BANK0_OFFSET;
    (void)_HwaQuilloFlashLoadedBank(handle, &loaded);
    const u32 other = loaded == QUILLO_NVM_BANK0_OFFSET ? QUILLO_NVM_BANK1_OFFSET : QUILLO_NVM_BANK0_OFFSET;
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                        "Both Shadow RAM banks are marked valid: keeping the bank at 0x%X, which the "
                        "controller loads.\n",
                        loaded);
    const HWA_STATUS status = _HwaQuilloClearBankMark(handle, _HwaQuilloSectorWriter(handle), other);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Failed to clear the valid mark of the bank at 0x%X\n",
                            other);
    }
    return status;
}

// The immediate fields exist on the second generation from layout word 0x4000 on; 0xC86A0007 elsewhere.
HWA_STATUS ImmediateFieldsExist(HWA_ADAPTER_HANDLE handle) {
    u16 layoutWord = 0;
    const HWA_STATUS status = _HwaQuilloGetNvmMapVersion(handle, NULL, &layoutWord, NULL, 0);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return layoutWord < kImmediateFieldsLayout || HwaGetMacType(handle) != HWA_QUILLO_MAC_G2
               ? HWA_NOT_SUPPORTED_IN_CURRENT_MODE
               : HWA_SUCCESS;
}

// The value of immediate field `id` put into the bank copy `edit` (the valid bank read into memory).
//
// The list is found through word 0x4E of the valid bank, not of bank 0 whatever its mark: with bank 1
// valid, bank 0 holds an old or erased copy. The value goes into the word after the field's id, where the
// list keeps it; the id itself stays, or the field could never be found again.
HWA_STATUS PutImmediateField(HWA_ADAPTER_HANDLE handle, BankEdit& edit, u16 id, u16 value) {
    u32 place = 0;
    const HWA_STATUS status = _HwaQuilloFindImmediateField(handle, id, &place, NULL, 0);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return edit.Put16(edit.Bank() + place * 2, value);
}

} // namespace

HWA_STATUS _HwaQuilloBlankFlashGetShadowRamPointer(HWA_ADAPTER_HANDLE handle, u32* bank) {
    if (bank == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Invalid parameter\n");
        return HWA_PARAMETER_INVALID;
    }
    u16 first[2] = {0, 0};
    HWA_STATUS status = HwaReadFlash16(handle, QUILLO_NVM_BANK0_OFFSET, &first[0]);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Flash read failed\n");
        return status;
    }
    status = HwaReadFlash16(handle, QUILLO_NVM_BANK1_OFFSET, &first[1]);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: flash read failed\n");
        return status;
    }
    const bool valid0 = (first[0] & QUILLO_NVM_BANK_VALID_MASK) == QUILLO_NVM_BANK_VALID;
    const bool valid1 = (first[1] & QUILLO_NVM_BANK_VALID_MASK) == QUILLO_NVM_BANK_VALID;
    if (valid0 == valid1) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: both banks marked %s\n", valid0 ? "valid" : "not valid");
        return HWA_FLASH_INDEX_BAD;
    }
    *bank = valid0 ? QUILLO_NVM_BANK0_OFFSET : QUILLO_NVM_BANK1_OFFSET;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloBlankFlashGetSectionPointerWord(HWA_ADAPTER_HANDLE handle, u32 section, u8* word) {
    (void)handle;
    if (word == NULL || section >= HWA_QUILLO_SECTION_COUNT) {
        return HWA_PARAMETER_INVALID;
    }
    *word = kSectionPointerWords[section];
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloBlankFlashIsSectionInShadowRam(HWA_ADAPTER_HANDLE handle, u16 value, u32* page) {
    (void)handle;
    if (page == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: invalid parameter\n",
                            "_HwaQuilloBlankFlashIsSectionInShadowRam");
        return HWA_PARAMETER_INVALID;
    }
    *page = (value & QUILLO_MODULE_POINTER_4K) != 0 ? (u32)(value & QUILLO_MODULE_POINTER_VALUE) : 0;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloBlankFlashGetSectionPointer(HWA_ADAPTER_HANDLE handle, u32 section, u32* offset) {
    if (offset == NULL) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: invalid parameter\n", kSectionPointer);
        return HWA_PARAMETER_INVALID;
    }
    u32 bank = 0;
    HWA_STATUS status = _HwaQuilloBlankFlashGetShadowRamPointer(handle, &bank);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: failed to get Shadow RAM pointer\n", kSectionPointer);
        return status;
    }
    u8 word = 0;
    status = _HwaQuilloBlankFlashGetSectionPointerWord(handle, section, &word);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: failed to get Auto Generated Pointers module pointer\n",
                            kSectionPointer);
        return status;
    }
    u16 value = 0;
    status = BankWord(handle, bank, word, &value);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: flash read failed\n", kSectionPointer);
        return status;
    }
    u32 page = 0;
    status = _HwaQuilloBlankFlashIsSectionInShadowRam(handle, value, &page);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: error recognizing module pointer\n", kSectionPointer);
        return status;
    }
    *offset = page != 0 ? page * HWA_QUILLO_FLASH_SECTOR_BYTES : bank + (u32)value * 2;
    return HWA_SUCCESS;
}

u16 _HwaQuilloBankChecksum(const u8* bank, u32 bankOffset) {
    // The two areas where their pointers put them: a page of their own, or inside this bank.
    auto area = [bank, bankOffset](u32 section) {
        const u32 word = kSectionPointerWords[section];
        const u16 value = (u16)(bank[2 * word] | bank[2 * word + 1] << 8);
        u32 page = 0;
        (void)_HwaQuilloBlankFlashIsSectionInShadowRam(NULL, value, &page);
        return page != 0 ? page * HWA_QUILLO_FLASH_SECTOR_BYTES : bankOffset + (u32)value * 2;
    };
    const u32 vpd = area(HWA_QUILLO_SECTION_VPD);
    const u32 alt = area(HWA_QUILLO_SECTION_PCIE_ALT);
    u16 sum = 0;
    for (u32 at = 0; at < QUILLO_NVM_BANK_BYTES;) {
        const u32 offset = bankOffset + at;
        if (at == kChecksumWord * 2) {
            at += 2;
        } else if (offset == vpd || offset == alt) {
            at += kSkippedAreaBytes;
        } else {
            sum = (u16)(sum + (u16)(bank[at] | bank[at + 1] << 8));
            at += 2;
        }
    }
    return (u16)(kChecksumBase - sum);
}

HWA_STATUS _HwaQuilloBlankFlashCalculateChecksum(HWA_ADAPTER_HANDLE handle, u16* checksum) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloBlankFlashCalculateChecksum");
    if (checksum == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    BankEdit bank(handle);
    const HWA_STATUS status = bank.Load();
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Failed to get Shadow RAM pointer\n");
        return status;
    }
    *checksum = bank.Checksum();
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloBlankFlashUpdateChecksum(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloBlankFlashUpdateChecksum");
    HWA_STATUS status = KeepLoadedBank(handle);
    if (status != HWA_SUCCESS) {
        return status;
    }
    BankEdit bank(handle);
    status = bank.Load();
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Failed to get ShadowRam pointer\n");
        return status;
    }
    if (bank.Stored() == bank.Checksum()) {
        return HWA_SUCCESS; // already right: nothing to write
    }
    status = bank.Commit(TRUE);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Failed to write new checksum\n");
    }
    return status;
}

HWA_STATUS _HwaQuilloBlankFlashWriteImmediateField(HWA_ADAPTER_HANDLE handle, u16 id, u16 value) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloBlankFlashWriteImmediateField");
    if (HwaGetMacType(handle) != HWA_QUILLO_MAC_G2) {
        return HWA_NOT_SUPPORTED_IN_CURRENT_MODE; // no fields, and nothing of the flash touched
    }
    HWA_STATUS status = KeepLoadedBank(handle);
    if (status == HWA_SUCCESS) {
        status = ImmediateFieldsExist(handle);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    BankEdit edit(handle);
    status = edit.Load();
    if (status == HWA_SUCCESS) {
        status = PutImmediateField(handle, edit, id, value);
    }
    if (status == HWA_SUCCESS) {
        status = edit.Commit();
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Failed to replace Flash sector\n");
        }
    }
    return status;
}

HWA_STATUS _HwaQuilloBlankFlashWriteMacAddressByIndex(HWA_ADAPTER_HANDLE handle, u32 kind, u8* address,
                                                      u32 index) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s (MAC Address type: %d)\n",
                        "_HwaQuilloBlankFlashWriteMacAddressByIndex", kind);
    if (address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = KeepLoadedBank(handle);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Where the address goes (the index checked for its kind) before anything is changed.
    u32 bank = 0;
    u32 first = 0;
    u32 second = 0;
    status = _HwaQuilloBlankFlashGetShadowRamPointer(handle, &bank);
    if (status == HWA_SUCCESS) {
        status = _HwaQuilloGetMacAddressOffset(handle, kind, index, &first,
                                               kind == HWA_QUILLO_MAC_KIND_PORT ? &second : NULL, NULL, 0);
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Failed to get MAC address offset\n");
        return status;
    }
    // Every change goes into one copy of the bank, committed once: the immediate fields and the address
    // reach the flash together, and a power cut leaves either all of them new or all of them as they were.
    BankEdit edit(handle);
    status = edit.Load();
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Failed to read Flash sector\n");
        return status;
    }
    if ((kind == HWA_QUILLO_MAC_KIND_PORT || kind == HWA_QUILLO_MAC_KIND_SERIAL) &&
        HwaGetMacType(handle) == HWA_QUILLO_MAC_G2 && ImmediateFieldsExist(handle) == HWA_SUCCESS) {
        // The port and serial addresses also live in immediate fields. Word i of an address is the field
        // base + 0x10 × i, as the firmware numbers the fields of an address (base + i would name fields of
        // other data). A field the list lacks is no reason to leave the address unwritten.
        u16 base = 0;
        HWA_STATUS field = _HwaQuilloGetMacAddressFieldBase(handle, kind, &base);
        for (u32 i = 0; i < HWA_QUILLO_MAC_WORDS && field == HWA_SUCCESS; i++) {
            const u16 word = (u16)(address[2 * i] | address[2 * i + 1] << 8);
            field =
                PutImmediateField(handle, edit, (u16)(base + HWA_QUILLO_IMMEDIATE_FIELD_STRIDE * i), word);
        }
    }
    constexpr u32 kAddressBytes = 2 * HWA_QUILLO_MAC_WORDS;
    // A port address's last two bytes lie at its second place.
    constexpr u32 kFirstPlaceBytes = 4;
    for (u32 i = 0; i < kAddressBytes && status == HWA_SUCCESS; i++) {
        const u32 offset = kind == HWA_QUILLO_MAC_KIND_PORT && i >= kFirstPlaceBytes
                               ? bank + second * 2 + (i - kFirstPlaceBytes)
                               : bank + first * 2 + i;
        status = edit.Put8(offset, address[i]);
    }
    if (status == HWA_SUCCESS) {
        status = edit.Commit();
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Failed to replace Flash sector\n");
    }
    return status;
}

HWA_STATUS _HwaQuilloBlankFlashCopy40GbMacField(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                                u32 field, u16* out, u32 capacity) {
    u32 bank = 0;
    const HWA_STATUS status = _HwaQuilloBlankFlashGetShadowRamPointer(handle, &bank);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // With a blank NVM the device's words come from the valid bank. Both sides locate the list through the
    // same section pointer, SR word 7: the flash side's SR word 0x3B is the first generation's port table
    // base, and a list found through it would be copied from another place of the bank than the image's.
    // Every image place is checked against the image's length before it is written.
    return _HwaQuilloCopy40GbMacField(handle, image, imageWords, field, out, capacity);
}
