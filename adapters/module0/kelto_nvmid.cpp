// The identity words of a gigabit port's NVM: the port number, the port's MAC address and the
// alternative address, the NVM and option-ROM version strings and the ZIzare id. Word access goes
// through the device layer's EEPROM operations so that the platform-hub parts' shadow RAM is honoured.
#include <cstring>

#include "device_api.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "kelto_eeprom.h"
#include "kelto_i.h"
#include "shared/vesk_hw.h"
#include "shared/vesk_nvm.h"
#include "shared/vesk_regs.h"
#include "winlibraryos_i.h"

namespace {

constexpr u32 kIndexOwn = 0;
constexpr u32 kIndexAlternate = 2;
constexpr u32 kIndexAlternatePointer = 6;

constexpr u16 kWordInitControl3 = 0x21;
constexpr u16 kPortSwapBit = 1u << 12;
constexpr u16 kWordAlternatePointer = 0x37;
// Where the alternative address starts in the block a type's pointer word names.
constexpr u32 kAlternateInBlock = 9;
constexpr u16 kWordInitControl2 = 0x03;
constexpr u16 kVersionInPartNumberBit = 1u << 11;
constexpr u16 kWordNvmVersion = 0x05;
constexpr u16 kWordVersionHigh = 0x08;
constexpr u16 kWordVersionLow = 0x09;
constexpr u16 kWordZIzareLow = 0x42;
constexpr u16 kWordZIzareHigh = 0x43;
constexpr u32 kVersionTextSize = 64;


u32 MacOf(HWA_ADAPTER_HANDLE handle) {
    return _HwaKeltoGetLibraryMacType(_HwaHandleToAdapterStructure(handle));
}

u32 PciFunctionOf(HWA_ADAPTER_HANDLE handle) {
    return HWA_LOCATION_FUNCTION(_HwaHandleToAdapterStructure(handle)->Location.Location);
}

HWA_STATUS ReadAddressWords(HWA_ADAPTER_HANDLE handle, u32 base, u8* address) {
    for (u32 i = 0; i < 3; i++) {
        u16 word = 0;
        const HWA_STATUS status = HwaReadEeprom16(handle, base + i, &word);
        if (status != HWA_SUCCESS) {
            return status;
        }
        address[2 * i] = static_cast<u8>(word);
        address[2 * i + 1] = static_cast<u8>(word >> 8);
    }
    return HWA_SUCCESS;
}

// Writes `count` consecutive words from `base` so that either all are stored or none: the words must all
// lie inside the NVM, the old ones are read before the first write, and a failing write puts back
// those already written (the failed one too). The first failure is the answer: a value only partly
// stored is never reported as written, nor left behind half old and half new.
HWA_STATUS WriteWordsOrNone(HWA_ADAPTER_HANDLE handle, u32 base, const u16* values, u32 count) {
    constexpr u32 kMaxWords = 3;
    u32 size = 0;
    (void)HwaGetEepromSize(handle, &size);
    if (count > kMaxWords || base >= size || size - base < count) {
        return HWA_EEPROM_INDEX_BAD;
    }
    u16 saved[kMaxWords] = {};
    for (u32 i = 0; i < count; i++) {
        const HWA_STATUS status = HwaReadEeprom16(handle, base + i, &saved[i]);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    for (u32 i = 0; i < count; i++) {
        const HWA_STATUS status = HwaWriteEeprom16(handle, base + i, values[i]);
        if (status != HWA_SUCCESS) {
            for (u32 j = i + 1; j > 0; j--) {
                (void)HwaWriteEeprom16(handle, base + j - 1, saved[j - 1]);
            }
            return status;
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS WriteAddressWords(HWA_ADAPTER_HANDLE handle, u32 base, const u8* address) {
    u16 words[3];
    for (u32 i = 0; i < 3; i++) {
        words[i] = static_cast<u16>(address[2 * i] | (address[2 * i + 1] << 8));
    }
    return WriteWordsOrNone(handle, base, words, 3);
}

// The first word of the alternative address on the older types; FALSE when the type has none or the
// pointer word cannot be read.
BOOLEAN AlternateBase(HWA_ADAPTER_HANDLE handle, u32 mac, u32 port, u32* base, HWA_STATUS* status) {
    *status = HWA_SUCCESS;
    const HWA_KELTO_MAC_LAYOUT& layout = _HwaKeltoMacLayout(mac);
    const u32 word = layout.AlternateAddressWord[port == 1 ? 1 : 0];
    switch (layout.AlternateAddress) {
    case HWA_KELTO_ALT_FIXED:
        *base = word;
        return TRUE;
    case HWA_KELTO_ALT_POINTER: {
        u16 pointer = 0;
        *status = HwaReadEeprom16(handle, word, &pointer);
        *base = static_cast<u32>(pointer) + kAlternateInBlock;
        return *status == HWA_SUCCESS;
    }
    case HWA_KELTO_ALT_NONE:
        break;
    }
    return FALSE;
}

} // namespace

u32 _HwaKeltoGetPortNumber(HWA_ADAPTER_HANDLE handle) {
    const u32 mac = MacOf(handle);
    u32 port = 0;
    if (!_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G126_CLASS)) {
        if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_SINGLE_PORT)) {
            return 0;
        }
        port = PciFunctionOf(handle);
    } else {
        u32 status = 0;
        (void)HwaReadMacRegister32(handle, VESK_STATUS, &status);
        port = (status >> 2) & 0x3u;
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_NVM_PORT_SWAP)) {
        u16 word = 0;
        if (HwaReadEeprom16(handle, kWordInitControl3, &word) == HWA_SUCCESS && (word & kPortSwapBit) != 0 &&
            !_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G126_CLASS)) {
            port = port == 0 ? 1 : 0;
        }
    }
    return port;
}

HWA_STATUS _HwaKeltoReadMacAddressFromEeprom(HWA_ADAPTER_HANDLE handle, u32 index, u8* address) {
    if (address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 mac = MacOf(handle);
    HWA_STATUS status = HWA_FEATURE_NOT_SUPPORTED;
    u8 bytes[6] = {};
    BOOLEAN flip = FALSE;
    if (index == kIndexOwn) {
        status = ReadAddressWords(handle, 0, bytes);
        flip = TRUE;
    } else if (index == kIndexAlternate) {
        u32 base = 0;
        if (!AlternateBase(handle, mac, _HwaKeltoGetPortNumber(handle), &base, &status)) {
            return status != HWA_SUCCESS ? status : HWA_PARAMETER_INVALID;
        }
        status = ReadAddressWords(handle, base, bytes);
    } else if (index == kIndexAlternatePointer) {
        u16 pointer = 0;
        status = HwaReadEeprom16(handle, kWordAlternatePointer, &pointer);
        if (status == HWA_SUCCESS) {
            status = ReadAddressWords(handle, pointer, bytes);
        }
        flip = TRUE;
    } else {
        return HWA_PARAMETER_INVALID;
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The second port of a dual-port part shares the words and differs in the last address bit.
    if (flip && _HwaKeltoGetPortNumber(handle) == 1) {
        bytes[5] ^= 1u;
    }
    std::memcpy(address, bytes, sizeof(bytes));
    return status;
}

HWA_STATUS _HwaKeltoWriteMacAddressToEeprom(HWA_ADAPTER_HANDLE handle, u32 index, u8* address) {
    if (address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 mac = MacOf(handle);
    if (index == kIndexOwn) {
        // The caller's buffer is changed: it then holds what the words store.
        if (_HwaKeltoGetPortNumber(handle) == 1) {
            address[5] ^= 1u;
        }
        return WriteAddressWords(handle, 0, address);
    }
    if (index == kIndexAlternate) {
        u32 base = 0;
        HWA_STATUS status = HWA_SUCCESS;
        if (!AlternateBase(handle, mac, _HwaKeltoGetPortNumber(handle), &base, &status)) {
            return status != HWA_SUCCESS ? status : HWA_FEATURE_NOT_SUPPORTED;
        }
        return WriteAddressWords(handle, base, address);
    }
    return HWA_FEATURE_NOT_SUPPORTED;
}

HWA_STATUS _HwaKeltoReadMacAddressFromEepromG126(HWA_ADAPTER_HANDLE handle, u32 index, u8* address) {
    if (address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 port = _HwaKeltoGetPortNumber(handle) & 0x3u;
    u8 bytes[6] = {};
    HWA_STATUS status = HWA_FEATURE_NOT_SUPPORTED;
    if (index == kIndexOwn) {
        status = ReadAddressWords(handle, HWA_KELTO_PORT_SECTION_WORD[port], bytes);
    } else if (index == kIndexAlternatePointer) {
        u16 pointer = 0;
        status = HwaReadEeprom16(handle, kWordAlternatePointer, &pointer);
        if (status == HWA_SUCCESS) {
            status = ReadAddressWords(handle, static_cast<u32>(pointer) + 3 * port, bytes);
        }
    } else {
        return HWA_FEATURE_NOT_SUPPORTED;
    }
    if (status == HWA_SUCCESS) {
        std::memcpy(address, bytes, sizeof(bytes));
    }
    return status;
}

HWA_STATUS _HwaKeltoWriteMacAddressToEepromG126(HWA_ADAPTER_HANDLE handle, u32 index, u8* address) {
    if (index != kIndexOwn) {
        return HWA_FEATURE_NOT_SUPPORTED;
    }
    if (address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const u32 mac = MacOf(handle);
    HWA_STATUS status = HWA_SUCCESS;
    u32 control = 0;
    const u32 section = HWA_KELTO_PORT_SECTION_WORD[_HwaKeltoGetPortNumber(handle) & 0x3u];
    u8 previous[6] = {};
    BOOLEAN inWords = FALSE;
    if (mac == HWA_KELTO_MAC_G129 && HwaReadMacRegister32(handle, VESK_G129_FLASH_MODE, &control) == HWA_SUCCESS &&
        (control & VESK_G129_FLASH_MODE_NVM_ADDRESS) == 0) {
        for (u32 i = 0; i < 6 && status == HWA_SUCCESS; i++) {
            status = HwaWriteFlash8(handle, i, address[i]);
        }
    } else {
        // The address the words held is kept, to be put back when the alternative copy fails.
        inWords = TRUE;
        status = ReadAddressWords(handle, section, previous);
        if (status == HWA_SUCCESS) {
            status = WriteAddressWords(handle, section, address);
        }
    }
    // An address that was not written gets no alternative copy either.
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G127_CLASS)) {
        u16 pointer = 0;
        // A pointer that could not be read may name a copy that would then disagree with the address:
        // the address words go back, as when the copy itself fails.
        status = HwaReadEeprom16(handle, kWordAlternatePointer, &pointer);
        if (status != HWA_SUCCESS && inWords) {
            (void)WriteAddressWords(handle, section, previous);
        }
        if (status == HWA_SUCCESS && pointer != 0 && pointer != 0xFFFF) {
            // The pointer comes from the NVM: a block past the NVM, or laid over a port's address or
            // over the pointer itself, names no alternative address (writing it would replace the
            // board's own words), so it is left alone.
            const u32 base = static_cast<u32>(pointer) + 3 * (PciFunctionOf(handle) & 0x3u);
            u32 size = 0;
            (void)HwaGetEepromSize(handle, &size);
            BOOLEAN named = base < size && size - base >= 3;
            for (u32 i = 0; i < 3; i++) {
                named = named && !_HwaKeltoIsAddressOrPointerWord(mac, base + i);
            }
            // The alternative copy must follow the address: its failure is the answer, and the address
            // words go back to what they held, so that the two never disagree.
            status = named ? WriteAddressWords(handle, base, address) : HWA_SUCCESS;
            if (status != HWA_SUCCESS && inWords) {
                (void)WriteAddressWords(handle, section, previous);
            }
        }
    }
    // Words written through a device that stopped answering went nowhere.
    if (status == HWA_SUCCESS && _HwaDeviceAnswers(handle) != HWA_SUCCESS) {
        status = HWA_EEPROM_WRITE_FAILURE;
    }
    return status;
}

HWA_STATUS _HwaKeltoGetNvmVersionString(HWA_ADAPTER_HANDLE handle, char* text) {
    if (handle == NULL || text == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 control = 0;
    u16 high = 0;
    u16 low = 0;
    u16 version = 0;
    const u16 words[4] = {kWordInitControl2, kWordVersionHigh, kWordVersionLow, kWordNvmVersion};
    u16* values[4] = {&control, &high, &low, &version};
    for (u32 i = 0; i < 4; i++) {
        const HWA_STATUS status = HwaReadEeprom16(handle, words[i], values[i]);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    const u32 mac = MacOf(handle);
    const auto shortForm = [&]() -> HWA_STATUS {
        if (version == 0xFFFF) {
            return HWA_NOT_IMPLEMENTED;
        }
        HwaPrintStringFormattedSafe(text, kVersionTextSize, "%d.%d", (version >> 12) & 7, (version >> 4) & 0xFF);
        return HWA_SUCCESS;
    };
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G127_CLASS)) {
        if (version == 0xFFFF) {
            return HWA_NOT_IMPLEMENTED;
        }
        HwaPrintStringFormattedSafe(text, kVersionTextSize, "%x.%x", version >> 12, version & 0xFF);
        return HWA_SUCCESS;
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G116_CLASS)) {
        return shortForm();
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G107_CLASS)) {
        if ((control & kVersionInPartNumberBit) != 0) {
            if (high == 0xFFFF && low == 0xFFFF) {
                return shortForm();
            }
            HwaPrintStringFormattedSafe(text, kVersionTextSize, "%d.%d.%d", high >> 12, (high >> 4) & 0xFF,
                                        high & 0xF);
        } else {
            HwaPrintStringFormattedSafe(text, kVersionTextSize, "%04x%04x", high, low);
        }
        return HWA_SUCCESS;
    }
    return HWA_NOT_IMPLEMENTED;
}

HWA_STATUS _HwaKeltoReadZIzareId(HWA_ADAPTER_HANDLE handle, u32* id) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(_HwaHandleToAdapterStructure(handle));
    vesk_nvm_version_info info{};
    if (iface != NULL) {
        vesk_read_nvm_version(&iface->Hw, &info);
    }
    if (id != NULL) {
        *id = info.zizare_id;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoWriteZIzareId(HWA_ADAPTER_HANDLE handle, u32 id) {
    // The high word follows only a low word that was written; a failed write is the answer, never a
    // success for an id that was not stored, and leaves the old id whole.
    static_assert(kWordZIzareHigh == kWordZIzareLow + 1, "the id's words follow each other");
    const u16 words[2] = {static_cast<u16>(id), static_cast<u16>(id >> 16)};
    return WriteWordsOrNone(handle, kWordZIzareLow, words, 2);
}

HWA_STATUS _HwaKeltoGetOromVersionString(HWA_ADAPTER_HANDLE handle, char* text) {
    if (text == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(_HwaHandleToAdapterStructure(handle));
    if (iface == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    vesk_nvm_version_info info{};
    const s32 error = vesk_read_invm_version(&iface->Hw, &info);
    if (error != 0) {
        return static_cast<HWA_STATUS>(error);
    }
    HwaPrintStringFormattedSafe(text, kVersionTextSize, "%d%d.%d-%d", info.otp_major >> 4, info.otp_major & 0xF,
                                info.otp_minor, info.otp_image_type);
    return HWA_SUCCESS;
}
