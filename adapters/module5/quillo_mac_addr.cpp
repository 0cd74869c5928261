// MAC address places, the by-index operations and the carrying of the device's addresses into a new image
// (quillo_mac_addr.h).
#include "quillo_mac_addr.h"

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwamactypes.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_eeprom.h"
#include "quillo_flash_layout.h"
#include "quillo_i.h"
#include "quillo_nvm_own.h"
#include "shared/quillo_aq_nvm.h"

// Word offsets from the section pointer P. Each field is a pair of words whose sum is the start of
// a list, which is why the offsets are 2 apart: 0x2F uses words 0x2F and 0x30.
const u32 _HwaQuilloMac40GbFields[HWA_QUILLO_40GB_MAC_FIELD_COUNT] = {0x2F, 0x31, 0x33, 0x35};

namespace {

// SR words the places are computed from.
constexpr u32 kSectionPointerWord = 0x07; // P: the section of the serial, port, PF-to-port and 40Gb places
// The word at this place points to the SAN table; the addresses start one word after its start.
constexpr u32 kSanTableWord = 0x28;
constexpr u32 kOldPortTableWord = 0x3B; // first generation, older maps: the port addresses' base
constexpr u32 kPfTableWord = 0x48;      // the LAN and manageability tables' base
// Places in the pointer section come as two words that are added: the serial address lies at
// word(P + 7) + word(P + 8).
constexpr u32 kSerialOffsetA = 7, kSerialOffsetB = 8;
// Ports need two such sums, one for the first two words of the address and one for its third.
constexpr u32 kPortOffsetA = 11, kPortOffsetB = 12, kPortSecondA = 13, kPortSecondB = 14;
constexpr u32 kPfPortOffsetLow = 21, kPfPortOffsetHigh = 22;
constexpr u32 kBmcTableBias = 0x17, kLanTableBias = 0x18;
constexpr u32 kOldLayoutTableShift = 8; // the tables sit 8 words lower below layout word 0x2001
constexpr u16 kOldLayoutLimit = 0x2001;
// Words per table entry. LAN entries take 4 words although an address fills 3, and port entries
// take 2 because the third word lies in a second table.
constexpr u32 kBmcStride = 3, kSanStride = 3, kLanStride = 4, kPortStride = 2;

// First-generation map versions that decide the places.
constexpr u16 kMapLanMinimum = 0x2011;
// Lies below the limits but is not treated as an old map: LAN places are allowed for it, and its
// port places come from the pointer section.
constexpr u16 kMapLanException = 0x1016;
constexpr u16 kMapOldPortsLast = 0x1090;
// Versions matched one by one, not as a range; they use the base of the older maps with other
// offsets.
constexpr u16 kMapMidPorts[] = {0x1095, 0x1099, 0x2003};
constexpr u32 kOldPortFirst = 0x43, kOldPortSecond = 0x4E;
constexpr u32 kMidPortFirst = 0x58, kMidPortSecond = 0x63;
constexpr u16 kMap40GbMinimum = 0x2048;

// Immediate fields: second-generation NVMs from layout word 0x4000 on.
constexpr u16 kImmediateFieldsLayout = 0x4000;
// The three words of an address are separate immediate fields whose ids lie this far apart.
constexpr u16 kImmediateFieldStride = HWA_QUILLO_IMMEDIATE_FIELD_STRIDE;
// Module pointers in units count bytes, NVM places count 16-bit words, hence the half.
constexpr u32 kUnitWords = QUILLO_MODULE_POINTER_UNIT / 2;

// Marks a port without a LAN; 0 cannot serve, as it is a valid LAN index.
constexpr u32 kNone = 0xFFFFFFFFu;
// The word before a 40Gb list holds its entry count from bit 5 up: 0x0085 >> 5 gives 4 entries,
// which is 8 words.
constexpr u32 k40GbCountShift = 5;
constexpr u16 kPortTableHeaderMask = 0x7FF;

bool FirstGeneration(HWA_ADAPTER_HANDLE handle) {
    return HwaGetMacType(handle) == HWA_QUILLO_MAC_G1;
}

// The three kinds whose tables hang off word 0x48; on the first generation they share the minimum
// map version.
bool LanLike(u32 kind) {
    return kind == HWA_QUILLO_MAC_KIND_LAN || kind == HWA_QUILLO_MAC_KIND_BMC ||
           kind == HWA_QUILLO_MAC_KIND_LAN_PF;
}

// Address bytes go into NVM words low byte first: an address beginning 02 11 gives word 0 =
// 0x1102. PutAddressWord is the inverse.
u16 AddressWord(const u8* address, u32 i) {
    return (u16)(address[2 * i] | address[2 * i + 1] << 8);
}
void PutAddressWord(u8* address, u32 i, u16 word) {
    address[2 * i] = (u8)(word & 0xFF);
    address[2 * i + 1] = (u8)(word >> 8);
}
bool SameAddress(const u8* a, const u8* b) {
    for (u32 i = 0; i < HWA_QUILLO_MAC_BYTES; i++) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// Word n of the device (image NULL) or of the image.
struct Words {
    HWA_ADAPTER_HANDLE handle;
    // NULL selects the device. The image is borrowed, not owned, and must outlive this object.
    const u16* image;
    u32 imageWords;
    // Because the first failure sticks, a caller can chain several dependent reads and test the
    // status once at the end, but it must do so before using any computed place.
    HWA_STATUS status = HWA_SUCCESS;
    // 0 after a failure; the failure stays in `status` and later reads do nothing.
    u32 operator()(u32 word) {
        if (status != HWA_SUCCESS) {
            return 0;
        }
        u16 value = 0;
        status = _HwaQuilloReadNvmWord(handle, word, &value, image, imageWords);
        return status == HWA_SUCCESS ? value : 0;
    }
};

// Exclusive upper bound for the index: the serial address has one entry, ports have their own
// count, and the other kinds share one limit.
u32 IndexLimit(u32 kind) {
    switch (kind) {
    case HWA_QUILLO_MAC_KIND_SERIAL:
        return 1;
    case HWA_QUILLO_MAC_KIND_PORT:
        return HWA_QUILLO_MAC_PORTS;
    default:
        return HWA_QUILLO_MAC_INDICES;
    }
}

const char* IndexMessage(u32 kind) {
    switch (kind) {
    case HWA_QUILLO_MAC_KIND_SERIAL:
        return "ERROR: Invalid PCIe Serial address index\n";
    case HWA_QUILLO_MAC_KIND_PORT:
        return "ERROR: Invalid Port MAC address index\n";
    case HWA_QUILLO_MAC_KIND_SAN:
        return "ERROR: Invalid SAN MAC address index\n";
    default:
        return "ERROR: Invalid PF MAC address index\n";
    }
}

// An index the kind does not have is refused, with the kind's message, before any path is chosen: the
// NVM configuration element ids keep only 8 bits of the index, so port or serial index 128 would name
// index 0's elements and overwrite that address. A kind outside the table is left to the place lookup.
bool IndexInRange(u32 kind, u32 index) {
    // The kind is tested first, so an unknown kind passes here without a message about an index;
    // each later step has to refuse it itself.
    if (kind <= HWA_QUILLO_MAC_KIND_LAST && index >= IndexLimit(kind)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s", IndexMessage(kind));
        return false;
    }
    return true;
}

// Flat NVM, no layout transition running and no transition firmware: the port and serial addresses are
// the firmware's NVM configuration elements.
HWA_STATUS UsesNvmConfig(HWA_ADAPTER_HANDLE handle, bool* nvmConfig) {
    *nvmConfig = false;
    BOOLEAN flat = FALSE;
    // A failed query is returned as an error with *nvmConfig false, and the by-index callers stop
    // on it instead of falling back to the shadow RAM places.
    const HWA_STATUS status = _HwaQuilloIsFlatNvm(handle, &flat, NULL, 0);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    *nvmConfig = flat && iface != NULL && !iface->NvmTransitionInProgress &&
                 !_HwaQuilloIsTransitionFwAvailable(handle);
    return HWA_SUCCESS;
}

// The place of word i of an address: a port address's word 2 lies at its second place.
u32 WordPlace(u32 kind, u32 i, u32 first, u32 second) {
    // With first = 0x45 and second = 0x50, a port address lies at 0x45, 0x46 and 0x50; any other
    // kind would use 0x45, 0x46 and 0x47.
    return kind == HWA_QUILLO_MAC_KIND_PORT && i == HWA_QUILLO_MAC_WORDS - 1 ? second : first + i;
}

// The NVM configuration elements of one address under the Tools queue and flash ownership.
template <class Element>
HWA_STATUS UnderNvmConfig(HWA_ADAPTER_HANDLE handle, u32 kind, BOOLEAN write, Element element) {
    // The field base is looked up before anything is acquired, so a kind without elements is
    // refused at no cost. Then come the Tools queue and flash ownership, released in reverse order
    // on the way out. `element` is called once for each word and the loop stops at its first
    // failure.
    u16 base = 0;
    HWA_STATUS status = _HwaQuilloGetMacAddressFieldBase(handle, kind, &base);
    if (status != HWA_SUCCESS) {
        return status;
    }
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    status = _HwaQuilloAcquireToolsAq(handle, TRUE);
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = _HwaQuilloAcquireFlashOwnership(handle, write);
    // The queue is already held at this point and must be given back, or it would stay taken after
    // the error.
    if (status != HWA_SUCCESS) {
        (void)_HwaQuilloReleaseToolsAq(handle);
        return status;
    }
    for (u32 i = 0; i < HWA_QUILLO_MAC_WORDS && status == HWA_SUCCESS; i++) {
        status = element(&head->hw, base, i);
    }
    // After a write, the release gets the loop's status and its own answer becomes the result.
    // After a read, the release's answer is dropped and the loop's status stands.
    status = write ? _HwaQuilloReleaseAfterWrite(handle, status)
                   : ((void)_HwaQuilloReleaseFlashOwnership(handle), status);
    (void)_HwaQuilloReleaseToolsAq(handle);
    return status;
}

// Word i of the element buffer: bytes 0-1 the id, 2-3 zero, 4-5 the value.
constexpr u32 kElementBytes = 6;
// The element's value starts after the id and the two zero bytes, low byte first like the address
// itself.
constexpr u32 kElementValueByte = 4;

} // namespace

// ---- places ---------------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloGetMacAddressOffset(HWA_ADAPTER_HANDLE handle, u32 kind, u32 index, u32* first,
                                         u32* second, const u16* image, u32 imageWords) {
    // Computes where an address starts, in words, for the device (image NULL) or an image. The
    // outputs are written on success alone. `second` matters for ports, whose third word lies
    // apart; other kinds report 0 there. It checks no place against the image size, so callers
    // that write into an image must do that.
    if (first == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (kind > HWA_QUILLO_MAC_KIND_LAST) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_FUNCTION_ENTRY, "ERROR: Invalid mac address type\n");
        return HWA_PARAMETER_INVALID;
    }
    if (!IndexInRange(kind, index)) {
        return HWA_PARAMETER_INVALID;
    }
    const bool firstGeneration = FirstGeneration(handle);
    u16 mapVersion = 0;
    u16 layoutWord = 0;
    // The version words are read only where they decide something: first generation, and the LAN,
    // manageability or port kinds. Otherwise both stay 0, so the tests below must ask for the
    // generation before they look at a version.
    if (firstGeneration && (LanLike(kind) || kind == HWA_QUILLO_MAC_KIND_PORT)) {
        const HWA_STATUS status =
            _HwaQuilloGetNvmMapVersion(handle, &mapVersion, &layoutWord, image, imageWords);
        if (status != HWA_SUCCESS) {
            return status;
        }
        // An older first-generation map is refused for these kinds, because the table arithmetic
        // below does not hold for it; 0x1016 is let through.
        if (LanLike(kind) && mapVersion < kMapLanMinimum && mapVersion != kMapLanException) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR: Not supported NVM map version\n");
            return HWA_EEPROM_IMAGE_BAD;
        }
    }

    Words word{handle, image, imageWords};
    u32 place = 0;
    u32 secondPlace = 0;
    switch (kind) {
    case HWA_QUILLO_MAC_KIND_SERIAL: {
        const u32 p = word(kSectionPointerWord);
        // The second read depends on the first, but no test is needed between them: after a
        // failure the later reads return 0 and the status check at the end discards the sum.
        place = word(p + kSerialOffsetA) + word(p + kSerialOffsetB);
        break;
    }
    case HWA_QUILLO_MAC_KIND_PORT: {
        bool mid = false;
        for (u16 v : kMapMidPorts) {
            mid = mid || mapVersion == v;
        }
        // Example for port 1 on an old map: the first two words lie at base + 0x45 and base +
        // 0x46, the third at base + 0x50.
        if (firstGeneration && mapVersion <= kMapOldPortsLast && mapVersion != kMapLanException) {
            const u32 base = word(kOldPortTableWord);
            place = base + kOldPortFirst + kPortStride * index;
            secondPlace = base + kOldPortSecond + kPortStride * index;
        } else if (firstGeneration && mid) {
            // Same base and stride with the middle offsets: port 3 gets base + 0x5E for the first
            // two words and base + 0x69 for the third.
            const u32 base = word(kOldPortTableWord);
            place = base + kMidPortFirst + kPortStride * index;
            secondPlace = base + kMidPortSecond + kPortStride * index;
        } else {
            const u32 p = word(kSectionPointerWord);
            place = word(p + kPortOffsetA) + word(p + kPortOffsetB) + kPortStride * index;
            // These two extra reads are made only for a caller that wants the second place; the
            // table header lookup, for one, does not.
            if (second != NULL) {
                secondPlace = word(p + kPortSecondA) + word(p + kPortSecondB) + kPortStride * index;
            }
        }
        break;
    }
    case HWA_QUILLO_MAC_KIND_SAN:
        place = word(kSanTableWord) + kSanStride * index + 1;
        break;
    default: { // 0, 2, 4
        const bool bmc = kind == HWA_QUILLO_MAC_KIND_BMC;
        // w is the place of a word that holds an offset relative to itself. With the table base
        // 0x100, w is 0x118 for LAN; if that word holds 0x20, LAN index 2 lies at 0x118 + 0x20 + 4
        // * 2 + 1 = 0x141.
        u32 w = word(kPfTableWord) + (bmc ? kBmcTableBias : kLanTableBias);
        // layoutWord is 0 for the second generation, so without the generation test its tables
        // would be moved 8 words down as well.
        if (firstGeneration && layoutWord < kOldLayoutLimit) {
            w -= kOldLayoutTableShift;
        }
        place = w + word(w) + (bmc ? kBmcStride : kLanStride) * index + 1;
        break;
    }
    }
    // The single check for all the reads above; a place computed from a failed read never reaches
    // the caller.
    if (word.status != HWA_SUCCESS) {
        return word.status;
    }
    *first = place;
    if (second != NULL) {
        *second = secondPlace;
    }
    return HWA_SUCCESS;
}

// Only port and serial addresses exist as configuration elements and immediate fields; other kinds
// are refused.
HWA_STATUS _HwaQuilloGetMacAddressFieldBase(HWA_ADAPTER_HANDLE handle, u32 kind, u16* base) {
    (void)handle;
    if (base == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (kind == HWA_QUILLO_MAC_KIND_PORT) {
        *base = HWA_QUILLO_MAC_FIELD_BASE_PORT;
        return HWA_SUCCESS;
    }
    if (kind == HWA_QUILLO_MAC_KIND_SERIAL) {
        *base = HWA_QUILLO_MAC_FIELD_BASE_SERIAL;
        return HWA_SUCCESS;
    }
    return HWA_PARAMETER_INVALID;
}

u16 _HwaQuilloMacAddressElementId(u16 base, u32 index, u32 word) {
    // The id's high byte steps by 10 per index and counts down with the word: index 1 gives 0x0C,
    // 0x0B and 0x0A for words 0, 1 and 2. The mask keeps 8 bits, so index 128 gives 1282 & 0xFF =
    // 2, the same as index 0; callers must check the index first.
    return (u16)(((index * 10 + 2 - word) & 0xFF) << 8 | base);
}

// Each function has a 32-bit entry of two words, low word first: function 3 uses start + 6 and
// start + 7. The value is handed back unchecked, so a caller must compare it with the port count
// before using it as an array index.
HWA_STATUS _HwaQuilloReadPfPortNum(HWA_ADAPTER_HANDLE handle, u32 pf, u32* entry, const u16* image,
                                   u32 imageWords) {
    if (entry == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 mapVersion = 0;
    const HWA_STATUS status = _HwaQuilloGetNvmMapVersion(handle, &mapVersion, NULL, image, imageWords);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // On the first generation the table is not looked up below map version 0x2011; here 0x1016
    // gets no exception.
    if (FirstGeneration(handle) && mapVersion < kMapLanMinimum) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    Words word{handle, image, imageWords};
    const u32 p = word(kSectionPointerWord);
    const u32 high = word(p + kPfPortOffsetHigh);
    const u32 start = high + word(p + kPfPortOffsetLow);
    const u32 low = word(start + 2 * pf);
    const u32 top = word(start + 2 * pf + 1);
    if (word.status != HWA_SUCCESS) {
        return word.status;
    }
    *entry = top << 16 | low;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloGetPortMacTableHeader(HWA_ADAPTER_HANDLE handle, u32* header) {
    if (header == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 first = 0;
    HWA_STATUS status =
        _HwaQuilloGetMacAddressOffset(handle, HWA_QUILLO_MAC_KIND_PORT, 0, &first, NULL, NULL, 0);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The header is the word just before port 0's address, so a place of 0 has none and `first -
    // 1` would wrap around.
    if (first == 0) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    u16 value = 0;
    status = _HwaQuilloReadNvmWord(handle, first - 1, &value, NULL, 0);
    // The upper 11 bits of the word are the result: 0x0085 gives 4. On a failed read *header is
    // left alone.
    if (status == HWA_SUCCESS) {
        *header = (u32)(value >> 5) & kPortTableHeaderMask;
    }
    return status;
}

// ---- NVM configuration elements ---------------------------------------------------------------------------

HWA_STATUS _HwaQuilloReadMacAddressFromNvmConfig(HWA_ADAPTER_HANDLE handle, u32 kind, u8* address,
                                                 u32 index) {
    if (address == NULL || !IndexInRange(kind, index)) {
        return HWA_PARAMETER_INVALID;
    }
    // Words are collected here and copied out after all of them have arrived, so a failure part
    // way leaves the caller's buffer as it was.
    u8 bytes[HWA_QUILLO_MAC_BYTES] = {};
    const HWA_STATUS status = UnderNvmConfig(handle, kind, FALSE, [&](quillo_hw* hw, u16 base, u32 i) {
        const u16 id = _HwaQuilloMacAddressElementId(base, index, i);
        // The request carries the id low byte first with the value bytes zero; the firmware's
        // answer overwrites the same buffer.
        u8 element[kElementBytes] = {(u8)(id & 0xFF), (u8)(id >> 8), 0, 0, 0, 0};
        u16 count = 0;
        const quillo_status_code rc = quillo_aq_read_nvm_config(hw, QUILLO_NVM_CONFIG_FLAG_EXTENDED_ID, id,
                                                                element, sizeof(element), &count, NULL);
        // A critical queue error keeps a status of its own, so the caller can tell it from an
        // ordinary refused command.
        if (rc == QUILLO_STATUS_AQ_CRITICAL) {
            return HWA_ADMIN_QUEUE_CRITICAL_ERROR;
        }
        if (rc != QUILLO_STATUS_OK) {
            return HWA_ADMIN_QUEUE_COMMAND_FAILED;
        }
        bytes[2 * i] = element[kElementValueByte];
        bytes[2 * i + 1] = element[kElementValueByte + 1];
        return HWA_SUCCESS;
    });
    if (status == HWA_SUCCESS) {
        HwaMemoryCopy(address, bytes, sizeof(bytes));
    }
    return status;
}

HWA_STATUS _HwaQuilloWriteMacAddressToNvmConfig(HWA_ADAPTER_HANDLE handle, u32 kind, const u8* address,
                                                u32 index) {
    if (address == NULL || !IndexInRange(kind, index)) {
        return HWA_PARAMETER_INVALID;
    }
    // Each word is a separate command, so when one fails the words sent before it have already
    // gone out; the loop in UnderNvmConfig sends no further ones.
    return UnderNvmConfig(handle, kind, TRUE, [&](quillo_hw* hw, u16 base, u32 i) {
        const u16 id = _HwaQuilloMacAddressElementId(base, index, i);
        u8 element[kElementBytes] = {(u8)(id & 0xFF), (u8)(id >> 8),     0, 0,
                                     address[2 * i],  address[2 * i + 1]};
        const quillo_status_code rc = quillo_aq_write_nvm_config(hw, QUILLO_NVM_CONFIG_FLAG_EXTENDED_ID,
                                                                 element, sizeof(element), 1, NULL);
        return rc == QUILLO_STATUS_OK ? HWA_SUCCESS : HWA_ADMIN_QUEUE_COMMAND_FAILED;
    });
}

// ---- the operations of the table --------------------------------------------------------------------------

HWA_STATUS _HwaQuilloReadMacAddressFromEeprom(HWA_ADAPTER_HANDLE handle, u32 kind, u8* address) {
    // The index follows from who is asking: the function number for LAN and SAN kinds, the port
    // number for the port address, and 0 for the rest, such as the serial address.
    u32 index = 0;
    if (kind == HWA_QUILLO_MAC_KIND_LAN || kind == HWA_QUILLO_MAC_KIND_SAN ||
        kind == HWA_QUILLO_MAC_KIND_LAN_PF) {
        index = _HwaQuilloGetPfId(handle);
    } else if (kind == HWA_QUILLO_MAC_KIND_PORT) {
        const HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
        index = head != NULL ? head->hw.port : 0;
    }
    return HwaReadMacAddressByIndex(handle, kind, address, index);
}

// The write counterpart: LAN and SAN addresses go to this function's entry, the port address to
// this port's entry.
HWA_STATUS _HwaQuilloWriteMacAddressToEeprom(HWA_ADAPTER_HANDLE handle, u32 kind, u8* address) {
    u32 index = 0;
    if (kind == HWA_QUILLO_MAC_KIND_LAN || kind == HWA_QUILLO_MAC_KIND_SAN) {
        index = _HwaQuilloGetPfId(handle);
    } else if (kind == HWA_QUILLO_MAC_KIND_PORT) {
        const HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
        index = head != NULL ? head->hw.port : 0;
    }
    return HwaWriteMacAddressByIndex(handle, kind, address, index);
}

HWA_STATUS _HwaQuilloReadMacAddressByIndex(HWA_ADAPTER_HANDLE handle, u32 kind, u8* address, u32 index) {
    if (address == NULL || !IndexInRange(kind, index)) {
        return HWA_PARAMETER_INVALID;
    }
    // These two kinds may live in the firmware's configuration elements. That path is chosen
    // before flash ownership is requested below, because UnderNvmConfig acquires its own.
    if (kind == HWA_QUILLO_MAC_KIND_PORT || kind == HWA_QUILLO_MAC_KIND_SERIAL) {
        bool nvmConfig = false;
        const HWA_STATUS status = UsesNvmConfig(handle, &nvmConfig);
        if (status != HWA_SUCCESS) {
            return status;
        }
        if (nvmConfig) {
            return _HwaQuilloReadMacAddressFromNvmConfig(handle, kind, address, index);
        }
    }
    HWA_STATUS status = HwaAcquireFlashOwnership(handle, FALSE);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u32 first = 0;
    u32 second = 0;
    // The second place is requested for ports alone; WordPlace ignores it for the other kinds.
    status = _HwaQuilloGetMacAddressOffset(handle, kind, index, &first,
                                           kind == HWA_QUILLO_MAC_KIND_PORT ? &second : NULL, NULL, 0);
    u8 bytes[HWA_QUILLO_MAC_BYTES] = {};
    for (u32 i = 0; i < HWA_QUILLO_MAC_WORDS && status == HWA_SUCCESS; i++) {
        u16 value = 0;
        status = _HwaQuilloReadNvmWord(handle, WordPlace(kind, i, first, second), &value, NULL, 0);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Failed to read Shadow RAM\n");
            break;
        }
        PutAddressWord(bytes, i, value);
    }
    (void)HwaReleaseFlashOwnership(handle);
    // The output is filled only after all words were read, so a failed read does not leave half an
    // address behind.
    if (status == HWA_SUCCESS) {
        HwaMemoryCopy(address, bytes, sizeof(bytes));
    }
    return status;
}

HWA_STATUS _HwaQuilloWriteMacAddressByIndex(HWA_ADAPTER_HANDLE handle, u32 kind, u8* address, u32 index) {
    if (address == NULL || !IndexInRange(kind, index)) {
        return HWA_PARAMETER_INVALID;
    }
    if (kind == HWA_QUILLO_MAC_KIND_PORT || kind == HWA_QUILLO_MAC_KIND_SERIAL) {
        bool nvmConfig = false;
        const HWA_STATUS status = UsesNvmConfig(handle, &nvmConfig);
        if (status != HWA_SUCCESS) {
            return status;
        }
        if (nvmConfig) {
            return _HwaQuilloWriteMacAddressToNvmConfig(handle, kind, address, index);
        }
        // Ports leave here because their third word is not next to the first two; the loop below
        // writes consecutive words and would hit the next table entry.
        if (kind == HWA_QUILLO_MAC_KIND_PORT) {
            return _HwaQuilloWritePortMacAddress(handle, address, index, NULL, 0);
        }
    }
    HWA_STATUS status = HwaAcquireFlashOwnership(handle, FALSE);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u32 first = 0;
    status = _HwaQuilloGetMacAddressOffset(handle, kind, index, &first, NULL, NULL, 0);
    // Stops at the first failed write; words written before it stay changed in the shadow RAM.
    for (u32 i = 0; i < HWA_QUILLO_MAC_WORDS && status == HWA_SUCCESS; i++) {
        status = HwaWriteEeprom16(handle, first + i, AddressWord(address, i));
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Failed to write Port MAC Address\n");
        }
    }
    (void)HwaReleaseFlashOwnership(handle);
    return status;
}

// ---- writes into the device or an image -------------------------------------------------------------------

HWA_STATUS _HwaQuilloWritePortMacAddress(HWA_ADAPTER_HANDLE handle, const u8* address, u32 port, u16* image,
                                         u32 imageWords) {
    // Serves both targets: the device when image is NULL, otherwise the image. The port index is
    // checked by the place lookup, which refuses one beyond the port count.
    if (address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HwaAcquireFlashOwnership(handle, FALSE);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // In an image the address may exist twice, as immediate fields and at the shadow RAM places,
    // and both copies have to match. An error other than the missing field stops the write here.
    if (image != NULL) {
        status = _HwaQuilloWriteMacAddressToImmediateField(handle, HWA_QUILLO_MAC_KIND_PORT, address, port,
                                                           image, imageWords);
        if (status == HWA_NOT_SUPPORTED_IN_CURRENT_MODE) {
            status = HWA_SUCCESS; // an image without the field still gets the SR places
        }
    }
    u32 first = 0;
    u32 second = 0;
    if (status == HWA_SUCCESS) {
        status = _HwaQuilloGetMacAddressOffset(handle, HWA_QUILLO_MAC_KIND_PORT, port, &first, &second, image,
                                               imageWords);
    }
    // Into an image every place is checked before the first word is put, so a bad place changes nothing.
    for (u32 i = 0; image != NULL && i < HWA_QUILLO_MAC_WORDS && status == HWA_SUCCESS; i++) {
        if (WordPlace(HWA_QUILLO_MAC_KIND_PORT, i, first, second) >= imageWords) {
            status = HWA_SHADOW_RAM_POINTERS_CORRUPTED;
            HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Failed to write Port MAC Address\n");
        }
    }
    // For the device each word is an EEPROM write that can fail and end the loop; for the image it
    // is a plain store, already bounded by the check above.
    for (u32 i = 0; i < HWA_QUILLO_MAC_WORDS && status == HWA_SUCCESS; i++) {
        const u32 place = WordPlace(HWA_QUILLO_MAC_KIND_PORT, i, first, second);
        if (image != NULL) {
            image[place] = AddressWord(address, i);
        } else {
            status = HwaWriteEeprom16(handle, place, AddressWord(address, i));
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Failed to write Port MAC Address\n");
            }
        }
    }
    (void)HwaReleaseFlashOwnership(handle);
    return status;
}

// Walks a module made of a length word followed by pairs of id and value, and returns the place of
// the value, not of the id. Both a missing module and a missing id give
// HWA_NOT_SUPPORTED_IN_CURRENT_MODE, which the address writers take as nothing to update.
HWA_STATUS _HwaQuilloFindImmediateField(HWA_ADAPTER_HANDLE handle, u16 id, u32* place, const u16* image,
                                        u32 imageWords) {
    u16 pointer = 0;
    HWA_STATUS status =
        _HwaQuilloReadNvmWord(handle, QUILLO_SR_IMMEDIATE_FIELD_PTR, &pointer, image, imageWords);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Two values mark an absent module; they must be caught before the pointer is turned into a
    // place.
    if (pointer == QUILLO_MODULE_POINTER_NONE || pointer == QUILLO_MODULE_POINTER_NONE_4K) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "ERROR: Invalid Immediate Field module pointer\n");
        return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
    }
    // A pointer with bit 15 counts 4-KB units, as every module pointer of the layout does.
    const u32 module = (pointer & QUILLO_MODULE_POINTER_4K) != 0
                           ? (u32)(pointer & QUILLO_MODULE_POINTER_VALUE) * kUnitWords
                           : pointer;
    u16 listWords = 0;
    status = _HwaQuilloReadNvmWord(handle, module, &listWords, image, imageWords);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // listWords counts the words after the length word, two per entry. For a module at 0x100, k =
    // 2 compares the id at 0x103 and returns 0x104 as the place of its value.
    for (u32 k = 0; k < listWords; k += 2) {
        u16 candidate = 0;
        status = _HwaQuilloReadNvmWord(handle, module + 1 + k, &candidate, image, imageWords);
        if (status != HWA_SUCCESS) {
            return status;
        }
        if (candidate == id) {
            *place = module + 2 + k;
            return HWA_SUCCESS;
        }
    }
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "ERROR: Did not found requested Immediate Field ID (0x%X)\n", id);
    return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
}

HWA_STATUS _HwaQuilloWriteImmediateField(HWA_ADAPTER_HANDLE handle, u16 id, u16 value, u16* image,
                                         u32 imageWords) {
    u16 layoutWord = 0;
    HWA_STATUS status = _HwaQuilloGetNvmMapVersion(handle, NULL, &layoutWord, image, imageWords);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Success without a write: such an NVM needs no immediate fields, so callers can call this for
    // any layout and go on to the shadow RAM places.
    if (layoutWord < kImmediateFieldsLayout || HwaGetMacType(handle) != HWA_QUILLO_MAC_G2) {
        return HWA_SUCCESS;
    }
    u32 place = 0;
    status = _HwaQuilloFindImmediateField(handle, id, &place, image, imageWords);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (image == NULL) {
        return HwaWriteEeprom16(handle, place, value);
    }
    // The place comes from a pointer inside the image, so it is compared with the image's size
    // before the store.
    if (place >= imageWords) {
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    image[place] = value;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloWriteMacAddressToImmediateField(HWA_ADAPTER_HANDLE handle, u32 kind, const u8* address,
                                                     u32 index, u16* image, u32 imageWords) {
    (void)index; // the same fields serve every index
    if (address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 base = 0;
    HWA_STATUS status = _HwaQuilloGetMacAddressFieldBase(handle, kind, &base);
    // Writes three separate fields with ids base, base + stride and base + 2 * stride. The first
    // failure stops the loop, including the not-supported answer for a field that is missing.
    for (u32 i = 0; i < HWA_QUILLO_MAC_WORDS && status == HWA_SUCCESS; i++) {
        status = _HwaQuilloWriteImmediateField(handle, (u16)(base + kImmediateFieldStride * i),
                                               AddressWord(address, i), image, imageWords);
    }
    return status;
}

// Carries one address from the device to the matching place of the image. The place is found with
// the image's own pointers, since its tables may lie elsewhere than the device's, and it is
// checked before the device is read.
HWA_STATUS _HwaQuilloWriteMacAddressToImageByIndex(HWA_ADAPTER_HANDLE handle, u32 kind, u32 index, u16* image,
                                                   u32 imageWords) {
    if (kind == HWA_QUILLO_MAC_KIND_PORT || image == NULL) {
        return HWA_PARAMETER_INVALID; // port addresses are re-paired by _HwaQuilloWriteMacAddressToImage
    }
    u32 first = 0;
    HWA_STATUS status = _HwaQuilloGetMacAddressOffset(handle, kind, index, &first, NULL, image, imageWords);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (first + HWA_QUILLO_MAC_WORDS >= imageWords) {
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    u8 address[HWA_QUILLO_MAC_BYTES] = {};
    status = HwaReadMacAddressByIndex(handle, kind, address, index);
    if (status != HWA_SUCCESS) {
        return status;
    }
    for (u32 i = 0; i < HWA_QUILLO_MAC_WORDS; i++) {
        image[first + i] = AddressWord(address, i);
    }
    // The serial address may also have immediate fields in the image; those must follow the shadow
    // RAM copy, while an image without them is fine as it is.
    if (kind == HWA_QUILLO_MAC_KIND_SERIAL) {
        status = _HwaQuilloWriteMacAddressToImmediateField(handle, kind, address, index, image, imageWords);
        if (status == HWA_NOT_SUPPORTED_IN_CURRENT_MODE) {
            status = HWA_SUCCESS;
        }
    }
    return status;
}

// The order matters: the serial, LAN, manageability and SAN addresses go in first, because the
// port pairing afterwards reads the LAN addresses back from the image. Changes are made in place,
// so after an error the image may hold part of the device's addresses and part of its own.
HWA_STATUS _HwaQuilloWriteMacAddressToImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s.\n", __func__);
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Logs the message and passes the status through unchanged, so each error exit stays one
    // statement.
    auto fail = [](HWA_STATUS status, const char* message) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "%s", message);
        return status;
    };

    // The serial address and the LAN, manageability and SAN tables, index by index.
    HWA_STATUS status =
        _HwaQuilloWriteMacAddressToImageByIndex(handle, HWA_QUILLO_MAC_KIND_SERIAL, 0, image, imageWords);
    if (status != HWA_SUCCESS) {
        return fail(status, "Error: Failed to preserve PCIe Serial MAC Address.\n");
    }
    // Every index is carried over, not just the calling function's own, since the image replaces
    // the addresses of the whole device.
    for (u32 i = 0; i < HWA_QUILLO_MAC_INDICES; i++) {
        status =
            _HwaQuilloWriteMacAddressToImageByIndex(handle, HWA_QUILLO_MAC_KIND_LAN_PF, i, image, imageWords);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Error: Failed to preserve LAN MAC Address (index %d).\n",
                                (int)i);
            return status;
        }
        status =
            _HwaQuilloWriteMacAddressToImageByIndex(handle, HWA_QUILLO_MAC_KIND_BMC, i, image, imageWords);
        if (status != HWA_SUCCESS) {
            return fail(status, "Error: Failed to preserve BMC MAC Address.\n");
        }
        status =
            _HwaQuilloWriteMacAddressToImageByIndex(handle, HWA_QUILLO_MAC_KIND_SAN, i, image, imageWords);
        if (status != HWA_SUCCESS) {
            return fail(status, "Error: Failed to preserve SAN MAC Address.\n");
        }
    }

    // The port pairing: each device port's first LAN, and which image port that LAN belongs to.
    u8 lanAddress[HWA_QUILLO_MAC_INDICES][HWA_QUILLO_MAC_BYTES] = {};
    u32 imagePortOfLan[HWA_QUILLO_MAC_INDICES] = {};
    // Starts as kNone for each port; a port that no function uses keeps it and is handled in the
    // second pass.
    u32 firstLanOfPort[HWA_QUILLO_MAC_PORTS] = {kNone, kNone, kNone, kNone};
    for (u32 i = 0; i < HWA_QUILLO_MAC_INDICES; i++) {
        u32 place = 0;
        status = _HwaQuilloGetMacAddressOffset(handle, HWA_QUILLO_MAC_KIND_LAN_PF, i, &place, NULL, image,
                                               imageWords);
        if (status != HWA_SUCCESS) {
            return fail(status, "Error: Failed to read LAN MAC Address offset.\n");
        }
        if (place + HWA_QUILLO_MAC_WORDS >= imageWords) {
            return fail(HWA_SHADOW_RAM_POINTERS_CORRUPTED,
                        "Error: Illegal value of LAN MAC Address offset.\n");
        }
        // Read from the image, but these are already the device's addresses: the loop above has
        // just put them there.
        for (u32 w = 0; w < HWA_QUILLO_MAC_WORDS; w++) {
            PutAddressWord(lanAddress[i], w, image[place + w]);
        }
        u32 devicePort = 0;
        status = _HwaQuilloReadPfPortNum(handle, i, &devicePort, NULL, 0);
        if (status != HWA_SUCCESS) {
            return fail(status, "Error: Failed to read PF Port Num (EEPROM).\n");
        }
        // The range test comes before devicePort is used as an index; a function whose entry is no
        // valid port is left out of the pairing.
        if (devicePort < HWA_QUILLO_MAC_PORTS &&
            (firstLanOfPort[devicePort] == kNone || i < firstLanOfPort[devicePort])) {
            firstLanOfPort[devicePort] = i;
        }
        // The same function can belong to another port in the image. If LAN 0 is on device port 0
        // but on image port 1, device port 0's address has to go to image port 1.
        status = _HwaQuilloReadPfPortNum(handle, i, &imagePortOfLan[i], image, imageWords);
        if (status != HWA_SUCCESS) {
            return fail(status, "Error: Failed to read PF Port Num (NVM image).\n");
        }
    }

    u8 portAddress[HWA_QUILLO_MAC_PORTS][HWA_QUILLO_MAC_BYTES] = {};
    bool imagePortWritten[HWA_QUILLO_MAC_PORTS] = {};
    bool devicePortDone[HWA_QUILLO_MAC_PORTS] = {};
    for (u32 d = 0; d < HWA_QUILLO_MAC_PORTS; d++) {
        // All the port addresses are read, even for ports without a LAN, because the second pass
        // needs those too.
        status = HwaReadMacAddressByIndex(handle, HWA_QUILLO_MAC_KIND_PORT, portAddress[d], d);
        if (status != HWA_SUCCESS) {
            return fail(status, "Error: Failed to read Port MAC address.\n");
        }
        const u32 lan = firstLanOfPort[d];
        if (lan == kNone) {
            continue;
        }
        const u32 q = imagePortOfLan[lan];
        // Two device ports can lead to one image port. The lower-numbered one gets it; the other
        // is left for the second pass instead of overwriting it.
        if (q >= HWA_QUILLO_MAC_PORTS || imagePortWritten[q]) {
            continue;
        }
        // A port address that is another LAN's address would give two functions one address: the port
        // takes its own first LAN's address instead.
        u8 address[HWA_QUILLO_MAC_BYTES];
        HwaMemoryCopy(address, portAddress[d], sizeof(address));
        for (u32 i = 0; i < HWA_QUILLO_MAC_INDICES; i++) {
            // Equality with the port's own first LAN is allowed and skipped; a match with any
            // other LAN triggers the replacement.
            if (i != lan && SameAddress(portAddress[d], lanAddress[i])) {
                HwaMemoryCopy(address, lanAddress[lan], sizeof(address));
                break;
            }
        }
        status = _HwaQuilloWritePortMacAddress(handle, address, q, image, imageWords);
        if (status != HWA_SUCCESS) {
            return fail(status, "Error: Failed to write Port MAC address to image.\n");
        }
        imagePortWritten[q] = true;
        devicePortDone[d] = true;
    }
    // The ports without a partner go to the image ports still free, in order.
    for (u32 d = 0; d < HWA_QUILLO_MAC_PORTS; d++) {
        if (devicePortDone[d]) {
            continue;
        }
        u32 q = 0;
        // Picks the lowest free image port: if image ports 0 and 2 are taken, the first port left
        // over goes to 1 and the next to 3. The bound is tested first, so the array is not read
        // past its end.
        while (q < HWA_QUILLO_MAC_PORTS && imagePortWritten[q]) {
            q++;
        }
        if (q == HWA_QUILLO_MAC_PORTS) {
            break;
        }
        status = _HwaQuilloWritePortMacAddress(handle, portAddress[d], q, image, imageWords);
        if (status != HWA_SUCCESS) {
            return fail(status, "Error: Failed to write Port MAC address to image.\n");
        }
        imagePortWritten[q] = true;
    }

    // The 40Gb lists are handled for the first generation alone and come last, after the addresses
    // above are in place.
    if (FirstGeneration(handle)) {
        status = _HwaQuilloPreserve40GbMacAddresses(handle, image, imageWords);
        if (status != HWA_SUCCESS) {
            return fail(status, "Error: Failed to preserve 40Gb MAC addresses.\n");
        }
    }
    return HWA_SUCCESS;
}

// ---- the 40Gb lists -----------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloCopy40GbMacField(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, u32 field,
                                      u16* out, u32 capacity) {
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The device's words come from the SR, or from the valid flash bank with a blank NVM.
    Words device{handle, NULL, 0};
    // P is read for the device here and again for the image below, because each may place its
    // pointer section differently.
    const u32 p = device(kSectionPointerWord);
    // The sum is kept to 16 bits, so 0xFFF0 + 0x0020 gives 0x0010.
    const u16 start = (u16)(device(p + field) + device(p + field + 1));
    if (device.status != HWA_SUCCESS) {
        return device.status;
    }
    if (start == 0) {
        return HWA_EEPROM_IMAGE_BAD; // no count word before the list
    }
    // The count sits in the word just before the list, which is why a start of 0 was refused
    // above.
    const u32 deviceEntries = device(start - 1u) >> k40GbCountShift;
    if (device.status != HWA_SUCCESS) {
        return device.status;
    }

    Words own{handle, image, imageWords};
    const u32 q = own(kSectionPointerWord);
    const u16 imageStart = (u16)(own(q + field) + own(q + field + 1));
    if (own.status != HWA_SUCCESS) {
        return own.status;
    }
    if (imageStart == 0) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    const u32 imageEntries = own(imageStart - 1u) >> k40GbCountShift;
    if (own.status != HWA_SUCCESS) {
        return own.status;
    }
    // The image's whole list must lie inside the image, whatever part of it is copied.
    if ((u64)imageStart + 2ull * imageEntries > imageWords) {
        return HWA_EEPROM_IMAGE_BAD;
    }

    // The shorter list decides, at two words per entry: 8 device entries and 4 image entries copy
    // 8 words. The image's count word is not changed, and entries beyond the device's count keep
    // the image's own values.
    const u32 words = 2 * (deviceEntries < imageEntries ? deviceEntries : imageEntries);
    for (u32 i = 0; i < words; i++) {
        // Device words are read one at a time during the copy, so a failure here leaves the words
        // already stored in the image.
        const u32 value = device(start + i);
        if (device.status != HWA_SUCCESS) {
            return device.status;
        }
        image[imageStart + i] = (u16)value;
    }
    // The optional copy is all or nothing: with too small a capacity `out` stays untouched and the
    // function still returns success.
    if (out != NULL && capacity >= words) {
        for (u32 i = 0; i < words; i++) {
            out[i] = image[imageStart + i];
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloPreserve40GbMacAddresses(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords) {
    u16 deviceMap = 0;
    u16 imageMap = 0;
    u16 imageLayout = 0;
    HWA_STATUS status = _HwaQuilloGetNvmMapVersion(handle, &deviceMap, NULL, NULL, 0);
    if (status == HWA_SUCCESS) {
        status = _HwaQuilloGetNvmMapVersion(handle, &imageMap, &imageLayout, image, imageWords);
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "ERROR: Can not retrieve NVM image Map Version.\n");
        return status;
    }
    // Both maps must be at least 0x2048, since either side could lack the lists. Not having them
    // counts as success, so the rest of the carried addresses still stand.
    if (!FirstGeneration(handle) || deviceMap < kMap40GbMinimum || imageMap < kMap40GbMinimum) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "ERROR: 40Gb MAC addresses not supported.\n");
        return HWA_SUCCESS;
    }
    // Copies the lists in table order and stops at the first failure; lists copied before it
    // remain in the image.
    for (u32 position = 0; position < HWA_QUILLO_40GB_MAC_FIELD_COUNT; position++) {
        status =
            _HwaQuilloCopy40GbMacField(handle, image, imageWords, _HwaQuilloMac40GbFields[position], NULL, 0);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "ERROR: failed to preserve 40Gb MAC filed %d.\n",
                                (int)position);
            return status;
        }
    }
    return HWA_SUCCESS;
}
