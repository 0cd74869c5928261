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
        for (u32 i = 0; i < QUILLO_NVM_BANK_BYTES; i += 2) {
            u16 word = 0;
            status = HwaReadFlash16(handle_, bank_ + i, &word);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Failed to read flash at offset: %x\n", bank_ + i);
                return status;
            }
            bytes_[i] = (u8)word;
            bytes_[i + 1] = (u8)(word >> 8);
        }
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
    // The copy, its checksum made good, into the other bank, which then is the valid one.
    HWA_STATUS Commit() {
        const u16 checksum = Checksum();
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
};

// The flash word at `offset` of the valid bank's SR word `word`.
HWA_STATUS BankWord(HWA_ADAPTER_HANDLE handle, u32 bank, u32 word, u16* value) {
    return HwaReadFlash16(handle, bank + word * 2, value);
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
    BankEdit bank(handle);
    HWA_STATUS status = bank.Load();
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Failed to get ShadowRam pointer\n");
        return status;
    }
    const u8* bytes = bank.Bytes();
    if ((u16)(bytes[HWA_QUILLO_BANK_CHECKSUM_BYTE] | bytes[HWA_QUILLO_BANK_CHECKSUM_BYTE + 1] << 8) ==
        bank.Checksum()) {
        return HWA_SUCCESS; // already right: nothing to write
    }
    status = bank.Commit();
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Failed to write new checksum\n");
    }
    return status;
}

HWA_STATUS _HwaQuilloBlankFlashWriteImmediateField(HWA_ADAPTER_HANDLE handle, u16 id, u16 value) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloBlankFlashWriteImmediateField");
    u16 layoutWord = 0;
    HWA_STATUS status = _HwaQuilloGetNvmMapVersion(handle, NULL, &layoutWord, NULL, 0);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (layoutWord < kImmediateFieldsLayout || HwaGetMacType(handle) != HWA_QUILLO_MAC_G2) {
        return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
    }
    u32 bank = 0;
    u32 place = 0;
    status = _HwaQuilloBlankFlashGetShadowRamPointer(handle, &bank);
    if (status == HWA_SUCCESS) {
        status = _HwaQuilloFindImmediateField(handle, id, &place, NULL, 0);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    BankEdit edit(handle);
    status = edit.Load();
    if (status == HWA_SUCCESS) {
        status = edit.Put16(bank + place * 2, value);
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
    HWA_STATUS status = HWA_SUCCESS;
    if (kind == HWA_QUILLO_MAC_KIND_PORT || kind == HWA_QUILLO_MAC_KIND_SERIAL) {
        u16 base = 0;
        status = _HwaQuilloGetMacAddressFieldBase(handle, kind, &base);
        if (status != HWA_SUCCESS) {
            return status;
        }
        for (u32 i = 0; i < HWA_QUILLO_MAC_WORDS; i++) {
            const u16 word = (u16)(address[2 * i] | address[2 * i + 1] << 8);
            status = _HwaQuilloBlankFlashWriteImmediateField(
                handle, (u16)(base + HWA_QUILLO_IMMEDIATE_FIELD_STRIDE * i), word);
            if (status != HWA_SUCCESS) {
                break; // the SR places are written all the same
            }
        }
    }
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
    constexpr u32 kAddressBytes = 2 * HWA_QUILLO_MAC_WORDS;
    // A port address's last two bytes lie at its second place.
    constexpr u32 kFirstPlaceBytes = 4;
    BankEdit edit(handle);
    status = edit.Load();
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
    // With a blank NVM the device's words come from the valid bank; both sides locate the list through the
    // same section pointer, each place checked against the image.
    return _HwaQuilloCopy40GbMacField(handle, image, imageWords, field, out, capacity);
}
