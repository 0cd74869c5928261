// The NVM's feature configuration, its preservation across image writes, immediate fields and the NVM
// configuration write through the firmware.
#include "tundro_nvm_config.h"

#include <cstring>

#include "device_api.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "shared/tundro_hic.h"
#include "shared/tundro_regs.h"
#include "tundro_eeprom.h"
#include "tundro_i.h"

namespace {

// Moves feature-configuration entries between the device's NVM, an image and 4-byte memory
// records, and sends configuration data to the firmware. Both readers share a two-call protocol: a
// call without a buffer answers HWA_NOT_ENOUGH_SPACE with the entry count, a second call with a
// large enough buffer copies the entries. The preservation runs that protocol on the device and
// then on the image, merges by id in memory and writes the result into the image. The
// immediate-field update finds its word through the device's own list, then writes either the
// image or the NVM. Nothing is kept between calls.
constexpr u16 kNoModule = 0x7FFF;
constexpr u16 kPointerUnits = 0x8000;
constexpr u16 kPointerMask = 0x7FFF;
constexpr u32 kUnitWords = 2048; // 4 KB
constexpr u16 kEndOfList = 0xFFFF;
// The immediate-field pointer is compared whole against this and kNoModule, without masking bit
// 15, because it is a plain word address and has no 4-KB form.
constexpr u16 kNoImmediateModule = 0xFFFF;
constexpr u32 kCommandBytes = TUNDRO_HI_MAX_BLOCK_BYTES;
constexpr u32 kCommandDwords = kCommandBytes / 4;
constexpr u32 kDataOffset = 12;
// Data bytes one command can carry: the command window less the 12 header bytes.
constexpr u32 kMaxChunkBytes = kCommandBytes - kDataOffset;
constexpr u32 kTimeoutMs = 500;

// Turns a pointer word into a word address: 0x8003 has bit 15 set and gives 3 * 2048 = 6144, while
// 0x0123 is already the address.
u32 ModuleStart(u16 pointer) {
    return (pointer & kPointerUnits) != 0 ? u32(pointer & kPointerMask) * kUnitWords : pointer;
}

// Bit 15 is masked off first, so 0x7FFF and the erased value 0xFFFF both count as no module.
// Callers test this before ModuleStart, which would turn either into an address.
bool NoModule(u16 pointer) {
    return (pointer & kPointerMask) == kNoModule;
}

// Stores high bytes first whatever the host's byte order: id 0x0102 with value 0x0304 becomes 01
// 02 03 04.
void PutEntry(u8* entry, u16 id, u16 value) {
    entry[0] = u8(id >> 8);
    entry[1] = u8(id);
    entry[2] = u8(value >> 8);
    entry[3] = u8(value);
}

// Copies the entries of `words` (id, value pairs) until `n` entries or an id of 0xFFFF; the number copied.
u32 CopyEntries(const u16* words, u32 n, u8* entries) {
    u32 copied = 0;
    // The count is tested before the id, so the word behind the last entry is never read.
    for (; copied < n && words[2 * copied] != kEndOfList; copied++) {
        PutEntry(entries + HWA_TUNDRO_FEATURE_ENTRY_BYTES * copied, words[2 * copied], words[2 * copied + 1]);
    }
    return copied;
}

// The caller owns the block and releases it with FreeEntries. `count` is at least 1 here, since
// the readers answer HWA_NOT_ENOUGH_SPACE only for a module with entries.
u8* AllocateEntries(u32 count) {
    return static_cast<u8*>(HwaAllocateMemory(count * HWA_TUNDRO_FEATURE_ENTRY_BYTES, __FILE__, __LINE__));
}

// Accepts NULL, so a cleanup path can call it for a block that was never allocated.
void FreeEntries(u8* entries) {
    if (entries != NULL) {
        HwaFreeMemory(entries, __FILE__, __LINE__);
    }
}

// Where an image's module starts (*start) and how many entries its length word gives (*entries):
// 0xC86A0005 without a module, 0xC86A2010 for a module start outside the image.
HWA_STATUS LocateImageModule(const u16* image, u32 imageWords, u32* start, u32* entries) {
    // Read without a bounds check: the callers must already have refused images of
    // HWA_TUNDRO_FEATURE_CONFIG_PTR words or fewer.
    const u16 pointer = image[HWA_TUNDRO_FEATURE_CONFIG_PTR];
    if (NoModule(pointer)) {
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    }
    *start = ModuleStart(pointer);
    // Protects the read of the length word below. Whether the entries behind it also fit is left
    // to ModuleInside.
    if (*start >= imageWords) {
        return HWA_FLASH_IMAGE_BAD;
    }
    *entries = image[*start] / 2u;
    return HWA_SUCCESS;
}

// Writes one NVM word and brings the checksum up to date: the later generations keep a written word only
// in their shadow RAM until the checksum is updated, and a changed word under an old checksum would leave
// an NVM that no longer verifies. When the checksum cannot be updated, the word goes back to what it was.
HWA_STATUS WriteDeviceWord(HWA_ADAPTER_HANDLE handle, u32 word, u16 value) {
    u16 old = 0;
    // The old value is read before anything is written, because the way back after a failed
    // checksum update depends on it.
    HWA_STATUS status = HwaReadEeprom16(handle, word, &old);
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = HwaWriteEeprom16(handle, word, value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = HwaUpdateEepromChecksum(handle);
    if (status != HWA_SUCCESS) {
        (void)HwaWriteEeprom16(handle, word, old);
    }
    return status;
}

// Counts the length word and two words per entry: start 100 with 3 entries uses words 100 to 106,
// so the image needs at least 107 words.
bool ModuleInside(u32 start, u32 entries, u32 imageWords) {
    return u64(start) + 2 * u64(entries) + 1 <= imageWords;
}

} // namespace

// `*count` is the buffer's capacity in entries on the way in and the number of entries copied on
// the way out. The latter can be smaller than the count a sizing call gave, since an id of 0xFFFF
// ends the list early.
HWA_STATUS _HwaTundroReadNvmConfig(HWA_ADAPTER_HANDLE handle, u8* entries, u32* count) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _HwaTundroReadNvmConfig\n");
    if (count == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 pointer = 0;
    HWA_STATUS status = HwaReadEeprom16(handle, HWA_TUNDRO_FEATURE_CONFIG_PTR, &pointer);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (NoModule(pointer)) {
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    }
    const u32 start = ModuleStart(pointer);
    u16 length = 0;
    status = HwaReadEeprom16(handle, start, &length);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // An odd length drops its last word: 7 words give 3 entries.
    const u32 n = length / 2u;
    if (n == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "No preservation of Feature Configuration on device.\n");
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    }
    if (entries == NULL || n > *count) {
        *count = n;
        return HWA_NOT_ENOUGH_SPACE;
    }
    // Sized by the full length in words, not by 2 * n, because the read below fetches all `length`
    // words, including an odd last one.
    u16* words = static_cast<u16*>(HwaAllocateMemory(length * 2u, __FILE__, __LINE__));
    if (words == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    status = HwaReadEepromBuffer16(handle, start + 1, length, words);
    if (status == HWA_SUCCESS) {
        *count = CopyEntries(words, n, entries);
    }
    HwaFreeMemory(words, __FILE__, __LINE__);
    return status;
}

HWA_STATUS _HwaTundroReadNvmConfigFromBuffer(HWA_ADAPTER_HANDLE, const u16* image, u32 imageWords,
                                             u8* entries, u32* count) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _HwaTundroReadNvmConfigFromBuffer\n");
    if (image == NULL || count == NULL || imageWords <= HWA_TUNDRO_FEATURE_CONFIG_PTR) {
        return HWA_PARAMETER_INVALID;
    }
    u32 start = 0;
    u32 n = 0;
    const HWA_STATUS status = LocateImageModule(image, imageWords, &start, &n);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (n == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "No preservation of Feature Configuration in the image.\n");
        return HWA_FEATURE_NOT_ENABLED_IN_HW;
    }
    if (entries == NULL || n > *count) {
        *count = n;
        return HWA_NOT_ENOUGH_SPACE;
    }
    // Checked only when entries are to be copied; a sizing call has already returned the count
    // from the length word.
    if (!ModuleInside(start, n, imageWords)) {
        return HWA_FLASH_IMAGE_BAD;
    }
    *count = CopyEntries(image + start + 1, n, entries);
    return HWA_SUCCESS;
}

// Overwrites entries by position, not by id, so `entries` must be in the image's own order. The
// module's length word stays as it is: entries beyond the module's count are ignored, and module
// entries beyond `entryCount` keep their contents.
HWA_STATUS _HwaTundroWriteNvmConfigToBuffer(HWA_ADAPTER_HANDLE, u16* image, u32 imageWords, const u8* entries,
                                            u32 entryCount) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _HwaTundroWriteNvmConfigToBuffer\n");
    if (image == NULL || (entries == NULL && entryCount != 0) ||
        imageWords <= HWA_TUNDRO_FEATURE_CONFIG_PTR) {
        return HWA_PARAMETER_INVALID;
    }
    u32 start = 0;
    u32 n = 0;
    const HWA_STATUS status = LocateImageModule(image, imageWords, &start, &n);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (!ModuleInside(start, n, imageWords)) {
        return HWA_FLASH_IMAGE_BAD;
    }
    for (u32 i = 0; i < entryCount && i < n; i++) {
        const u8* entry = entries + HWA_TUNDRO_FEATURE_ENTRY_BYTES * i;
        // Reverses PutEntry: bytes 01 02 03 04 become the id word 0x0102 and the value word
        // 0x0304.
        image[start + 2 * i + 1] = u16(entry[0] << 8 | entry[1]);
        image[start + 2 * i + 2] = u16(entry[2] << 8 | entry[3]);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroPreserveFeatureConfig(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _HwaTundroPreserveFeatureConfig\n");
    u32 deviceCount = 0;
    HWA_STATUS status = _HwaTundroReadNvmConfig(handle, NULL, &deviceCount);
    // A sizing call never succeeds, so any other status is a read failure or a device without
    // entries. It goes back to the caller with the image untouched.
    if (status != HWA_NOT_ENOUGH_SPACE) {
        return status;
    }
    u8* device = AllocateEntries(deviceCount);
    if (device == NULL) {
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    // Starts as NULL so that the common cleanup below works even when the image's entries were
    // never allocated.
    u8* mine = NULL;
    u32 imageCount = 0;
    status = _HwaTundroReadNvmConfig(handle, device, &deviceCount);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Error: Cannot read ANVM Feature Configuration from device.\n");
    } else {
        status = _HwaTundroReadNvmConfigFromBuffer(handle, image, imageWords, NULL, &imageCount);
        if (status == HWA_NOT_ENOUGH_SPACE) {
            mine = AllocateEntries(imageCount);
            status = mine == NULL
                         ? HWA_RESOURCE_ALLOCATION_FAILED
                         : _HwaTundroReadNvmConfigFromBuffer(handle, image, imageWords, mine, &imageCount);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_EEPROM,
                                    "Error: Cannot read ANVM Feature Configuration from image.\n");
            }
        }
    }
    if (status == HWA_SUCCESS) {
        // The device's value wins for every id both have; ids only the image has keep the image's value
        // and ids only the device has are dropped.
        for (u32 d = 0; d < deviceCount; d++) {
            const u8* entry = device + HWA_TUNDRO_FEATURE_ENTRY_BYTES * d;
            for (u32 i = 0; i < imageCount; i++) {
                u8* target = mine + HWA_TUNDRO_FEATURE_ENTRY_BYTES * i;
                // Id bytes are compared in place, both lists having the same byte order. Only the
                // first image entry with the id takes the value; if the device lists an id twice,
                // its later value stays.
                if (target[0] == entry[0] && target[1] == entry[1]) {
                    target[2] = entry[2];
                    target[3] = entry[3];
                    break;
                }
            }
        }
        // `mine` still has the order in which the image was read, so each entry returns to its own
        // place.
        status = _HwaTundroWriteNvmConfigToBuffer(handle, image, imageWords, mine, imageCount);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Error: Feature Configuration preservation failed.\n");
        }
    }
    FreeEntries(mine);
    FreeEntries(device);
    return status;
}

// Ids and the word offset come from the device's module even when an image is given; the image
// only receives the value.
HWA_STATUS _HwaTundroWriteImmediateField(HWA_ADAPTER_HANDLE handle, u16 fieldId, u16 value, u16* image,
                                         u32 imageWords) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _HwaTundroWriteImmediateField\n");
    u16 pointer = 0;
    HWA_STATUS status = _HwaTundroReadEeprom16(handle, HWA_TUNDRO_IMMEDIATE_FIELD_PTR, &pointer);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (pointer == kNoImmediateModule || pointer == kNoModule) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "ERROR: Invalid Immediate Field module pointer\n");
        return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
    }
    u16 length = 0;
    status = _HwaTundroReadEeprom16(handle, pointer, &length);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Ids sit at odd offsets of the module; the step of two never takes a value word for an id.
    for (u32 k = 0; k < length; k += 2) {
        u16 id = 0;
        status = _HwaTundroReadEeprom16(handle, pointer + 1 + k, &id);
        if (status != HWA_SUCCESS) {
            return status;
        }
        if (id != fieldId) {
            continue;
        }
        const u32 word = pointer + 2 + k;
        if (image != NULL) {
            if (word >= imageWords) {
                return HWA_FLASH_IMAGE_BAD;
            }
            image[word] = value;
            return HWA_SUCCESS;
        }
        return WriteDeviceWord(handle, word, value);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "ERROR: Did not found requested Immediate Field ID (0x%X)\n",
                        fieldId);
    return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
}

// `length` counts bytes, and a length of 0 succeeds without sending a command. A failure stops at
// that chunk; the chunks before it have already gone to the firmware.
HWA_STATUS _HwaTundroWriteNvmConfiguration(HWA_ADAPTER_HANDLE handle, const u32* data, u16 length, u16,
                                           u8 exFlag) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering _HwaTundroWriteNvmConfiguration\n");
    HWA_TUNDRO_ADAPTER_INTERFACE* iface = _HwaTundroInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (data == NULL && length != 0) {
        return HWA_PARAMETER_INVALID;
    }
    const u8* bytes = reinterpret_cast<const u8*>(data);
    u32 dwords[kCommandDwords];
    u8 record[kCommandBytes];
    // Each command carries what fits behind its 12-byte header; its length fields count this command's
    // data only.
    for (u32 done = 0; done < length;) {
        const u32 chunk = length - done < kMaxChunkBytes ? length - done : kMaxChunkBytes;
        // Clears what the previous chunk left, so the unset header bytes and the padding behind a
        // short last chunk go out as 0.
        std::memset(record, 0, sizeof(record));
        record[0] = TUNDRO_HI_CMD_NVM_CONFIG;
        // Length fields are stored high byte first: a 5-byte chunk gives 17 here, as 0x00 0x11,
        // and 5 in bytes 8 and 9.
        record[1] = u8((chunk + kDataOffset) >> 8);
        record[2] = u8(chunk + kDataOffset);
        record[3] = TUNDRO_HI_CHECKSUM_UNUSED;
        record[4] = exFlag;
        record[8] = u8(chunk >> 8);
        record[9] = u8(chunk);
        std::memcpy(record + kDataOffset, bytes + done, chunk);
        // Rounds up to whole dwords: 12 + 5 = 17 bytes are sent as 20.
        const u32 sent = (kDataOffset + chunk + 3) & ~3u;
        for (u32 i = 0; i < sent / 4; i++) {
            // Assembled byte by byte so that record byte 0 is the low byte of the first dword on
            // any host.
            dwords[i] = u32(record[4 * i]) | u32(record[4 * i + 1]) << 8 | u32(record[4 * i + 2]) << 16 |
                        u32(record[4 * i + 3]) << 24;
        }
        // The firmware's status is asked for only once the command itself went through; either
        // failure ends the write.
        if (tundro_host_interface_command(&iface->hw, dwords, sent, kTimeoutMs, false) != TUNDRO_SUCCESS ||
            tundro_get_hi_status(&iface->hw, NULL) != TUNDRO_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Failed to write byte 0x%X, breaking!\n", done);
            return HWA_FLASH_WRITE_FAILED;
        }
        done += chunk;
    }
    return HWA_SUCCESS;
}

// Differs from the Ex variant only in the flag placed in header byte 4: 0 here, 1 there.
HWA_STATUS _HwaTundroWriteNvmConfig(HWA_ADAPTER_HANDLE handle, void* data, u16 length, u16 ignored) {
    return _HwaTundroWriteNvmConfiguration(handle, static_cast<const u32*>(data), length, ignored, 0);
}

HWA_STATUS _HwaTundroWriteNvmConfigEx(HWA_ADAPTER_HANDLE handle, void* data, u16 length, u16 ignored) {
    return _HwaTundroWriteNvmConfiguration(handle, static_cast<const u32*>(data), length, ignored, 1);
}

HWA_STATUS _HwaTundroReadNvmConfigNotImplemented(HWA_ADAPTER_HANDLE, u32, void*, u16, u16*) {
    return HWA_NOT_IMPLEMENTED;
}
