// The checksums of the NVM areas the manageability firmware reads (ASF area CRC, ASF2 checksum,
// module and section CRC-8s): which of them a chip carries, and where, depends on its MAC type and
// on the manageability mode its NVM configures. Each check updates or only compares, on the device or
// on a caller's image; the checks themselves are the device layer's.
#include <initializer_list>

#include "devicegen_i.h"
#include "hwastatus.h"
#include "kelto_eeprom.h"
#include "kelto_i.h"

namespace {

constexpr u16 kModeMask = 0x0700;
constexpr u16 kModeExtraModules = 0x0200;
constexpr u16 kAsfCrcWord = 0xF7;
constexpr u32 kAsfFirstByte = 0x80;
constexpr u16 kAsfCrcWordHigh = 0x137;
constexpr u32 kAsfFirstByteHigh = 0x100;
constexpr u16 kAsfCrcWordBase = 0xB7;
constexpr u16 kNoPointer = 0xFFFF;

struct Target {
    HWA_ADAPTER_HANDLE handle;
    u16* image;
    u32 words;
    BOOLEAN update;

    HWA_STATUS Read(u32 index, u16* value) const {
        return _HwaReadEepromImageWord(handle, index, image, words, value);
    }
    HWA_STATUS Asf(u16 crcWord, u32 firstByte) const {
        return _HwaCheckAsf1Crc8(handle, image, words, crcWord, firstByte, update);
    }
    // The pointers come from the NVM: a module whose CRC would land on one of the board's address words
    // (or on the alternative-address pointer) is no module, and is refused as an unreadable one
    // before anything is written.
    HWA_STATUS Module(u32 pointerWord) const {
        if (Overlays(pointerWord, 0)) {
            return HWA_EEPROM_READ_FAILED;
        }
        return _HwaCheckManageabilityModuleCrc8(handle, image, words, pointerWord, update);
    }
    HWA_STATUS Section(u32 pointerWord) const {
        if (Overlays(pointerWord, 1)) {
            return HWA_EEPROM_READ_FAILED;
        }
        return _HwaCheckManageabilitySectionCrc8(handle, image, words, pointerWord, update);
    }
    // Whether the check through `pointerWord` would store its CRC `offset` words after where it points, on
    // a word that is not its to write. A pointer that cannot be read is left to the check.
    bool Overlays(u32 pointerWord, u32 offset) const {
        u16 pointer = 0;
        return Read(pointerWord, &pointer) == HWA_SUCCESS && pointer != 0 && pointer != kNoPointer &&
               StoresOnAddress(static_cast<u32>(pointer) + offset);
    }
    bool StoresOnAddress(u32 word) const {
        return _HwaKeltoIsAddressOrPointerWord(_HwaKeltoGetLibraryMacType(_HwaHandleToAdapterStructure(handle)),
                                               word) != FALSE;
    }
    // Module CRCs through the listed pointer words, stopping at the first failure.
    HWA_STATUS Modules(std::initializer_list<u32> pointerWords) const {
        for (u32 p : pointerWords) {
            const HWA_STATUS status = Module(p);
            if (status != HWA_SUCCESS) {
                return status;
            }
        }
        return HWA_SUCCESS;
    }
};

const HWA_KELTO_MAC_LAYOUT& LayoutOf(HWA_ADAPTER_HANDLE handle) {
    return _HwaKeltoMacLayout(_HwaKeltoGetLibraryMacType(_HwaHandleToAdapterStructure(handle)));
}

// Reads the mode word; *extra is set when the mode enables the additional modules.
HWA_STATUS ReadMode(const Target& t, u32 word, BOOLEAN* extra) {
    u16 value = 0;
    const HWA_STATUS status = t.Read(word, &value);
    *extra = (value & kModeMask) == kModeExtraModules;
    return status;
}

// The ASF CRC whose word and start follow the value n of a pointer word (nothing when n is 0).
HWA_STATUS AsfThroughWord(const Target& t, u32 word) {
    u16 n = 0;
    HWA_STATUS status = t.Read(word, &n);
    if (status != HWA_SUCCESS || n == 0) {
        return status;
    }
    return t.Asf(static_cast<u16>(n + kAsfCrcWordBase), 2u * n);
}

HWA_STATUS Type20(const Target& t) {
    BOOLEAN extra = FALSE;
    HWA_STATUS status = ReadMode(t, 0x13, &extra);
    if (status == HWA_SUCCESS) {
        status = t.Asf(kAsfCrcWord, kAsfFirstByte);
    }
    if (status == HWA_SUCCESS) {
        status = t.Modules({0xFA, 0xFB});
    }
    if (status == HWA_SUCCESS && extra) {
        status = t.Modules({0xFC, 0xFD});
    }
    return status;
}

HWA_STATUS Type30(const Target& t) {
    u16 word = 0;
    const HWA_STATUS status = t.Read(0x10, &word);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return (word & 1u) != 0 ? t.Asf(kAsfCrcWordHigh, kAsfFirstByteHigh) : t.Asf(kAsfCrcWord, kAsfFirstByte);
}

HWA_STATUS Type40(const Target& t) {
    BOOLEAN extra = FALSE;
    HWA_STATUS status = ReadMode(t, 0x13, &extra);
    if (status == HWA_SUCCESS && !extra) {
        status = AsfThroughWord(t, 0x44);
    }
    if (status == HWA_SUCCESS) {
        status = t.Module(0x45);
    }
    if (status == HWA_SUCCESS && extra) {
        status = t.Modules({0x48, 0x44, 0x40, 0x46, 0x47});
    }
    return status;
}

HWA_STATUS Type60(const Target& t) {
    BOOLEAN extra = FALSE;
    HWA_STATUS status = ReadMode(t, 0x54, &extra);
    if (status == HWA_SUCCESS && !extra) {
        status = AsfThroughWord(t, 0x56);
    }
    if (status == HWA_SUCCESS) {
        status = t.Modules({0x50, 0x57});
    }
    if (status == HWA_SUCCESS && extra) {
        status = t.Modules({0x56, 0x58, 0x59, 0x5B});
    }
    return status;
}

HWA_STATUS Type64(const Target& t) {
    BOOLEAN extra = FALSE;
    HWA_STATUS status = ReadMode(t, 0x54, &extra);
    if (status != HWA_SUCCESS || !extra) {
        return status;
    }
    for (u32 p : {0x057u, 0x011u, 0x091u, 0x0D1u, 0x111u}) {
        status = t.Section(p);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    return HWA_SUCCESS;
}

// The firmware-pointer scheme: every check runs, the last failure is the result.
HWA_STATUS FirmwarePointers(const Target& t) {
    u16 p = 0;
    HWA_STATUS status = t.Read(0x51, &p);
    if (status != HWA_SUCCESS || p == kNoPointer) {
        return status;
    }
    HWA_STATUS result = HWA_SUCCESS;
    const auto remember = [&](HWA_STATUS s, bool absentIsFine) {
        if (s != HWA_SUCCESS && !(absentIsFine && s == HWA_EEPROM_READ_FAILED)) {
            result = s;
        }
    };
    remember(t.Module(p + 3u), false);
    remember(t.Module(p + 7u), true);
    remember(t.Module(p + 11u), false);

    u16 q = 0;
    status = t.Read(p + 12u, &q);
    if (status != HWA_SUCCESS) {
        result = status;
    } else {
        for (u32 i = 0; i < 3 && q != kNoPointer; i++) {
            status = t.Module(q + i);
            if (status != HWA_SUCCESS) {
                result = status;
                break;
            }
        }
    }
    remember(t.Section(p + 15u), true);

    u16 r = 0;
    u16 mode = 0;
    status = t.Read(p + 3u, &r);
    if (status == HWA_SUCCESS) {
        status = t.Read(r + 1u, &mode);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    if ((mode & kModeMask) != kModeExtraModules) {
        return result;
    }
    for (u32 offset : {6u, 5u, 8u, 13u, 14u}) {
        remember(t.Module(p + offset), false);
    }
    return result;
}

} // namespace

HWA_STATUS _HwaKeltoUpdateManageabilityChecksums(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                                 BOOLEAN update) {
    const Target t{handle, image, imageWords, update};
    switch (LayoutOf(handle).MngChecksums) {
    case HWA_KELTO_MNG_ASF:
        return t.Asf(kAsfCrcWord, kAsfFirstByte);
    case HWA_KELTO_MNG_ASF_AND_ASF2: {
        const HWA_STATUS status = t.Asf(kAsfCrcWord, kAsfFirstByte);
        return status != HWA_SUCCESS ? status : _HwaCheckAsf2Checksum(handle, image, imageWords, update);
    }
    case HWA_KELTO_MNG_G109:
        return Type20(t);
    case HWA_KELTO_MNG_G111:
        return Type30(t);
    case HWA_KELTO_MNG_G114:
        return Type40(t);
    case HWA_KELTO_MNG_G124:
        return Type60(t);
    case HWA_KELTO_MNG_G126:
        return Type64(t);
    case HWA_KELTO_MNG_FIRMWARE_POINTERS:
        return FirmwarePointers(t);
    case HWA_KELTO_MNG_NONE:
        break;
    }
    return HWA_SUCCESS;
}

u32 _HwaKeltoGetManageabilityChecksumKind(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords) {
    (void)image;
    (void)imageWords;
    return LayoutOf(handle).MngChecksumCount;
}
