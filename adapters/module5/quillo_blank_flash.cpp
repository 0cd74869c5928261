// The blank NVM's shadow RAM in the flash (quillo_blank_flash.h).
#include "quillo_blank_flash.h"

#include "device_api.h"
#include "hwadebug.h"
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

// One 4 KB sector read into memory, patched, and written back in place.
class SectorPatch {
  public:
    explicit SectorPatch(HWA_ADAPTER_HANDLE handle) : handle_(handle) {}
    // The sector holding `offset` in memory (read unless it already is).
    HWA_STATUS Hold(u32 offset) {
        const u32 sector = offset / HWA_QUILLO_FLASH_SECTOR_BYTES;
        if (sector == sector_) {
            return HWA_SUCCESS;
        }
        u32 size = sizeof bytes_;
        const HWA_STATUS status = _HwaQuilloReadFlashSector(handle_, sector, bytes_, &size);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Failed to read Flash sector\n");
            sector_ = kNone;
            return status;
        }
        sector_ = sector;
        return HWA_SUCCESS;
    }
    void Put8(u32 offset, u8 value) { bytes_[offset % HWA_QUILLO_FLASH_SECTOR_BYTES] = value; }
    void Put16(u32 offset, u16 value) {
        Put8(offset, (u8)value);
        Put8(offset + 1, (u8)(value >> 8));
    }
    // The sector written back with the writer of the adapter's flash.
    HWA_STATUS Flush() {
        return HwaGetMacType(handle_) == HWA_QUILLO_MAC_G2
                   ? _HwaPelmWriteFlashSector(handle_, sector_, bytes_, sizeof bytes_)
                   : _HwaQuilloWriteFlashSector(handle_, sector_, bytes_, sizeof bytes_);
    }
    BOOLEAN Holds(u32 offset) const { return offset / HWA_QUILLO_FLASH_SECTOR_BYTES == sector_; }

  private:
    static constexpr u32 kNone = 0xFFFFFFFFu;
    HWA_ADAPTER_HANDLE handle_;
    u32 sector_ = kNone;
    u8 bytes_[HWA_QUILLO_FLASH_SECTOR_BYTES];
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

HWA_STATUS _HwaQuilloBlankFlashCalculateChecksum(HWA_ADAPTER_HANDLE handle, u16* checksum) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloBlankFlashCalculateChecksum");
    if (checksum == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 bank = 0;
    u32 vpd = 0;
    u32 alt = 0;
    HWA_STATUS status = _HwaQuilloBlankFlashGetShadowRamPointer(handle, &bank);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Failed to get Shadow RAM pointer\n");
        return status;
    }
    status = _HwaQuilloBlankFlashGetSectionPointer(handle, HWA_QUILLO_SECTION_VPD, &vpd);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Failed to get VPD pointer\n");
        return status;
    }
    status = _HwaQuilloBlankFlashGetSectionPointer(handle, HWA_QUILLO_SECTION_PCIE_ALT, &alt);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Failed to get PCIe ALT Auto-Load pointer\n");
        return status;
    }
    const u32 end = bank + QUILLO_NVM_BANK_BYTES;
    u16 sum = 0;
    for (u32 offset = bank; offset < end;) {
        if (offset == bank + kChecksumWord * 2) {
            offset += 2;
        } else if (offset == vpd || offset == alt) {
            offset += kSkippedAreaBytes;
        } else {
            u16 word = 0;
            status = HwaReadFlash16(handle, offset, &word);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Failed to read flash at offset: %x\n", offset);
                return status;
            }
            sum = (u16)(sum + word);
            offset += 2;
        }
    }
    *checksum = (u16)(kChecksumBase - sum);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloBlankFlashUpdateChecksum(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloBlankFlashUpdateChecksum");
    u32 bank = 0;
    HWA_STATUS status = _HwaQuilloBlankFlashGetShadowRamPointer(handle, &bank);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Failed to get ShadowRam pointer\n");
        return status;
    }
    u16 checksum = 0;
    status = _HwaQuilloBlankFlashCalculateChecksum(handle, &checksum);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Failed calculate checksum\n");
        return status;
    }
    const u32 place = bank + kChecksumWord * 2;
    u16 current = 0;
    if (HwaReadFlash16(handle, place, &current) == HWA_SUCCESS && current == checksum) {
        return HWA_SUCCESS; // already right: no sector to rewrite
    }
    SectorPatch patch(handle);
    status = patch.Hold(place);
    if (status != HWA_SUCCESS) {
        return status;
    }
    patch.Put16(place, checksum);
    status = patch.Flush();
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
    const u32 offset = bank + place * 2;
    SectorPatch patch(handle);
    status = patch.Hold(offset);
    if (status != HWA_SUCCESS) {
        return status;
    }
    patch.Put16(offset, value);
    status = patch.Flush();
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Failed to replace Flash sector\n");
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
    SectorPatch patch(handle);
    for (u32 i = 0; i < kAddressBytes; i++) {
        const u32 offset = kind == HWA_QUILLO_MAC_KIND_PORT && i >= kFirstPlaceBytes
                               ? bank + second * 2 + (i - kFirstPlaceBytes)
                               : bank + first * 2 + i;
        if (!patch.Holds(offset)) {
            status = patch.Hold(offset);
            if (status != HWA_SUCCESS) {
                return status;
            }
        }
        patch.Put8(offset, address[i]);
        const u32 next = kind == HWA_QUILLO_MAC_KIND_PORT && i + 1 >= kFirstPlaceBytes
                             ? bank + second * 2 + (i + 1 - kFirstPlaceBytes)
                             : bank + first * 2 + i + 1;
        if (i + 1 == kAddressBytes || !patch.Holds(next)) {
            status = patch.Flush();
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Failed to replace Flash sector\n");
                return status;
            }
        }
    }
    return HWA_SUCCESS;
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
