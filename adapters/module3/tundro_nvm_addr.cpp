// The 10-gigabit adapter module's NVM identity: addresses, port number, NVM version and ZIzare id.
#include "tundro_nvm_addr.h"

#include <cstdio>

#include "device_api.h"
#include "hwastatus.h"
#include "shared/tundro_api.h"
#include "shared/tundro_blocks.h"
#include "shared/tundro_regs.h"
#include "tundro_eeprom.h"
#include "tundro_i.h"

namespace {

u32 MacOf(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    return adapter != NULL ? _HwaTundroGetLibraryMacType(adapter) : 0;
}

bool Has(HWA_ADAPTER_HANDLE handle, HWA_TUNDRO_CAPABILITY capability) {
    return _HwaTundroMacHas(MacOf(handle), capability) != FALSE;
}

bool Is(HWA_ADAPTER_HANDLE handle, HWA_TUNDRO_MAC_TYPE mac) {
    return MacOf(handle) == mac;
}

u32 FunctionOf(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    return adapter != NULL ? HWA_LOCATION_FUNCTION(adapter->Location.Location) : 0;
}

bool Blank(u16 pointer) {
    return pointer == 0 || pointer == 0xFFFF;
}

u16 AddressWord(const u8* address, u32 k) {
    return static_cast<u16>(address[2 * k] | (address[2 * k + 1] << 8));
}

// The NVM places of the alternate address's words 0, 1 and 2: the t105 keeps word 0 last.
void AlternateWordPlaces(HWA_ADAPTER_HANDLE handle, u16 offset, u32 places[3]) {
    if (Is(handle, HWA_TUNDRO_MAC_T105)) {
        places[0] = offset + 3u;
        places[1] = offset;
        places[2] = offset + 1u;
    } else {
        places[0] = offset;
        places[1] = offset + 1u;
        places[2] = offset + 2u;
    }
}

// Reads three address words from `base` on; stops at the first failed read.
HWA_STATUS ReadAddressAt(HWA_ADAPTER_HANDLE handle, u32 base, u8* address) {
    for (u32 k = 0; k < 3; k++) {
        u16 word = 0;
        const HWA_STATUS status = HwaReadEeprom16(handle, base + k, &word);
        if (status != HWA_SUCCESS) {
            return status;
        }
        address[2 * k] = static_cast<u8>(word);
        address[2 * k + 1] = static_cast<u8>(word >> 8);
    }
    return HWA_SUCCESS;
}

// Whether every one of the address's three word places lies inside the NVM. An address whose block runs
// past the end is refused before its first word is written: a write that stopped at the end would leave
// half an address behind.
bool PlacesInsideNvm(HWA_ADAPTER_HANDLE handle, const u32 places[3]) {
    u32 size = 0;
    if (HwaGetEepromSize(handle, &size) != HWA_SUCCESS) {
        return false;
    }
    for (u32 k = 0; k < 3; k++) {
        if (places[k] >= size) {
            return false;
        }
    }
    return true;
}

// The words one address write changed, with what they held: a write that fails part way puts them back
// (the last first), so that it fails with the NVM as it found it. Three copies of an address at most.
struct WordJournal {
    static constexpr u32 kWords = 9;
    u32 place[kWords];
    u16 held[kWords];
    u32 count = 0;
};

HWA_STATUS JournaledWrite(HWA_ADAPTER_HANDLE handle, WordJournal* journal, u32 place, u16 value) {
    u16 held = 0;
    if (journal != NULL) {
        if (journal->count == WordJournal::kWords) {
            return HWA_PARAMETER_INVALID;
        }
        const HWA_STATUS read = HwaReadEeprom16(handle, place, &held);
        if (read != HWA_SUCCESS) {
            return read;
        }
    }
    const HWA_STATUS status = HwaWriteEeprom16(handle, place, value);
    if (status == HWA_SUCCESS && journal != NULL) {
        journal->place[journal->count] = place;
        journal->held[journal->count] = held;
        journal->count++;
    }
    return status;
}

void PutBack(HWA_ADAPTER_HANDLE handle, WordJournal* journal) {
    while (journal->count != 0) {
        journal->count--;
        (void)HwaWriteEeprom16(handle, journal->place[journal->count], journal->held[journal->count]);
    }
}

// Writes three address words from `base` on; stops at the first failed write.
HWA_STATUS WriteAddressAt(HWA_ADAPTER_HANDLE handle, u32 base, const u8* address, WordJournal* journal = NULL) {
    const u32 places[3] = {base, base + 1, base + 2};
    if (!PlacesInsideNvm(handle, places)) {
        return HWA_EEPROM_INDEX_BAD;
    }
    for (u32 k = 0; k < 3; k++) {
        const HWA_STATUS status = JournaledWrite(handle, journal, base + k, AddressWord(address, k));
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    return HWA_SUCCESS;
}


// The word P6 + 5 of the first generations (P6 read first); FALSE when a read fails.
bool ReadP6Flags(HWA_ADAPTER_HANDLE handle, u16* flags) {
    u16 p6 = 0;
    if (HwaReadEeprom16(handle, TUNDRO_NVM_PCIE_GENERAL_PTR, &p6) != HWA_SUCCESS) {
        return false;
    }
    return HwaReadEeprom16(handle, u32(p6) + TUNDRO_NVM_P6_SWAP_OFFSET, flags) == HWA_SUCCESS;
}

// The pointer word of the port's LAN core block.
u32 LanCorePointerWord(HWA_ADAPTER_HANDLE handle) {
    return _HwaTundroGetPortNumber(handle) != 0 ? TUNDRO_NVM_LAN_CORE_1_PTR : TUNDRO_NVM_LAN_CORE_0_PTR;
}

} // namespace

namespace {

// Whether the ports are exchanged; false when the word that says so cannot be read (*swapped then false).
bool ReadSwapped(HWA_ADAPTER_HANDLE handle, bool* swapped) {
    *swapped = false;
    u16 word = 0;
    u16 mask = TUNDRO_NVM_SWAP_BIT_T102;
    if (Has(handle, HWA_TUNDRO_CAP_T105_CLASS)) {
        mask = TUNDRO_NVM_SWAP_BIT_T105;
        if (HwaReadEeprom16(handle, TUNDRO_NVM_SWAP_WORD_T105, &word) != HWA_SUCCESS) {
            return false;
        }
    } else {
        if (Is(handle, HWA_TUNDRO_MAC_T101)) {
            mask = TUNDRO_NVM_SWAP_BIT_T101;
        }
        if (!ReadP6Flags(handle, &word)) {
            return false;
        }
    }
    *swapped = (word & mask) != 0;
    return true;
}

// This function's port; false when a word it depends on cannot be read (*port then as if not swapped).
bool ReadPortNumber(HWA_ADAPTER_HANDLE handle, u32* port) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    *port = 0;
    if (adapter == NULL) {
        return true;
    }
    *port = FunctionOf(handle);
    if (adapter->DeviceId == TUNDRO_DEV_ID_T101_3 || adapter->DeviceId == TUNDRO_DEV_ID_T101_4) {
        // These boards keep their port in flags of their own: the swap bit (the same bit 10) makes
        // function 0 the second port unless bit 0 says otherwise, and never exchanges the ports.
        u16 flags = 0;
        const bool read = ReadP6Flags(handle, &flags);
        if (read && (flags & TUNDRO_NVM_SWAP_BIT_T101) != 0 && *port == 0 &&
            (flags & TUNDRO_NVM_P6_PORT_FLAG_T101) == 0) {
            *port = 1;
        }
        return read;
    }
    bool swapped = false;
    const bool read = ReadSwapped(handle, &swapped);
    if (swapped) {
        *port = *port == 0 ? 1 : 0;
    }
    return read;
}

} // namespace

u8 _HwaTundroIsLanFunctionSwapped(HWA_ADAPTER_HANDLE handle) {
    bool swapped = false;
    (void)ReadSwapped(handle, &swapped);
    return swapped ? 1 : 0;
}

u32 _HwaTundroGetPortNumber(HWA_ADAPTER_HANDLE handle) {
    u32 port = 0;
    (void)ReadPortNumber(handle, &port);
    return port;
}

HWA_STATUS _HwaTundroGetAlternateMacAddressOffset(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                                  u16* offset) {
    if (_HwaAdapterOf(handle) == NULL || offset == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 p6 = 0;
    u32 bound = 0;
    if (image == NULL) {
        HWA_STATUS status = _HwaTundroGetEepromSize(handle, &bound);
        if (status != HWA_SUCCESS) {
            return status;
        }
        status = HwaReadEeprom16(handle, TUNDRO_NVM_PCIE_GENERAL_PTR, &p6);
        if (status != HWA_SUCCESS) {
            return status;
        }
    } else {
        if (imageWords <= TUNDRO_NVM_PCIE_GENERAL_PTR) {
            return HWA_CONFIGURATION_FAILED;
        }
        p6 = image[TUNDRO_NVM_PCIE_GENERAL_PTR];
        bound = imageWords;
    }
    if (Blank(p6) || p6 >= bound) {
        return HWA_FEATURE_NOT_SUPPORTED;
    }
    u32 place = 0;
    if (Is(handle, HWA_TUNDRO_MAC_T102) || Is(handle, HWA_TUNDRO_MAC_T104)) {
        place = u32(p6) + TUNDRO_NVM_ALT_MAC_OFFSET_T102;
    } else if (Is(handle, HWA_TUNDRO_MAC_T105)) {
        place = u32(p6) + TUNDRO_NVM_ALT_MAC_OFFSET_T105;
    } else {
        return HWA_FEATURE_NOT_SUPPORTED;
    }
    // An address whose words (the last of them up to 3 past the offset) would run past the last word
    // address has no location: cut to 16 bits, the offset would wrap onto the image's first words.
    if (place + 3 > 0xFFFFu) {
        return HWA_FEATURE_NOT_SUPPORTED;
    }
    *offset = static_cast<u16>(place);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroReadAlternateMacAddress(HWA_ADAPTER_HANDLE handle, u8* address) {
    if (address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 offset = 0;
    const HWA_STATUS status = _HwaTundroGetAlternateMacAddressOffset(handle, NULL, 0, &offset);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u32 places[3];
    AlternateWordPlaces(handle, offset, places);
    for (u32 k = 0; k < 3; k++) {
        u16 word = 0;
        const HWA_STATUS read = HwaReadEeprom16(handle, places[k], &word);
        if (read != HWA_SUCCESS) {
            return read;
        }
        address[2 * k] = static_cast<u8>(word);
        address[2 * k + 1] = static_cast<u8>(word >> 8);
    }
    return HWA_SUCCESS;
}

namespace {

HWA_STATUS WriteAlternate(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords, const u8* address,
                          WordJournal* journal) {
    if (address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 offset = 0;
    const HWA_STATUS status = _HwaTundroGetAlternateMacAddressOffset(handle, image, imageWords, &offset);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u32 places[3];
    AlternateWordPlaces(handle, offset, places);
    if (image == NULL && !PlacesInsideNvm(handle, places)) {
        return HWA_EEPROM_INDEX_BAD;
    }
    for (u32 k = 0; k < 3; k++) {
        if (image != NULL) {
            if (places[k] < imageWords) {
                image[places[k]] = AddressWord(address, k);
            }
            continue;
        }
        const HWA_STATUS write = JournaledWrite(handle, journal, places[k], AddressWord(address, k));
        if (write != HWA_SUCCESS) {
            return write;
        }
    }
    return HWA_SUCCESS;
}

} // namespace

HWA_STATUS _HwaTundroWriteAlternateMacAddress(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                              const u8* address) {
    WordJournal journal;
    const HWA_STATUS status = WriteAlternate(handle, image, imageWords, address, image == NULL ? &journal : NULL);
    if (status != HWA_SUCCESS && image == NULL) {
        PutBack(handle, &journal);
    }
    return status;
}

HWA_STATUS _HwaTundroReadMacAddressFromEeprom(HWA_ADAPTER_HANDLE handle, u32 type, u8* address) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL || address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_FEATURE_NOT_SUPPORTED;
    switch (type) {
    case HWA_TUNDRO_MAC_ADDRESS_SAN:
        if (tundro_get_san_mac_addr(hw, address) == TUNDRO_SUCCESS) {
            status = HWA_SUCCESS;
        }
        break;
    case HWA_TUNDRO_MAC_ADDRESS_LAN: {
        u16 pointer = 0;
        status = HwaReadEeprom16(handle, LanCorePointerWord(handle), &pointer);
        if (status == HWA_SUCCESS) {
            status = ReadAddressAt(handle, u32(pointer) + 1, address);
        }
        break;
    }
    case HWA_TUNDRO_MAC_ADDRESS_SAN_SLOT: {
        u16 pointer = 0;
        status = HwaReadEeprom16(handle, TUNDRO_NVM_SAN_BLOCK_PTR, &pointer);
        if (status == HWA_SUCCESS) {
            status = ReadAddressAt(handle, u32(pointer) + (FunctionOf(handle) != 0 ? 3 : 0), address);
        }
        break;
    }
    case HWA_TUNDRO_MAC_ADDRESS_ALTERNATE:
        status = _HwaTundroReadAlternateMacAddress(handle, address);
        break;
    default:
        break;
    }
    return status;
}

HWA_STATUS _HwaTundroWriteMacAddressToEeprom(HWA_ADAPTER_HANDLE handle, u32 type, u8* address) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL || address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_STATUS status = HWA_FEATURE_NOT_SUPPORTED;
    switch (type) {
    case HWA_TUNDRO_MAC_ADDRESS_SAN: {
        // The SAN section and the copy the other block keeps go in together: the copy first, then the
        // section (which puts its own words back when one fails); a failure on either puts the copy back
        // and fails, so that the two never disagree and a refused word is never reported as written.
        u16 section = 0;
        u16 pointer = 0;
        status = HwaReadEeprom16(handle, TUNDRO_NVM_SAN_MAC_PTR, &section);
        if (status == HWA_SUCCESS) {
            status = HwaReadEeprom16(handle, TUNDRO_NVM_ALT_SAN_MAC_PTR, &pointer);
        }
        if (status != HWA_SUCCESS) {
            break;
        }
        if (hw->mac.ops.set_san_mac_addr == NULL || Blank(section)) {
            status = HWA_FEATURE_NOT_SUPPORTED;
            break;
        }
        WordJournal journal;
        const u32 copy = u32(pointer) + (FunctionOf(handle) == 1 ? TUNDRO_NVM_SAN_COPY_OFFSET_1
                                                                  : TUNDRO_NVM_SAN_COPY_OFFSET_0);
        const u32 places[3] = {copy, copy + 1, copy + 2};
        // A copy block that is blank or lies past the NVM holds no copy.
        if (!Blank(pointer) && PlacesInsideNvm(handle, places)) {
            status = WriteAddressAt(handle, copy, address, &journal);
        }
        if (status == HWA_SUCCESS) {
            const s32 written = tundro_set_san_mac_addr(hw, address);
            status = written == TUNDRO_SUCCESS               ? HWA_SUCCESS
                     : written == TUNDRO_ERR_NO_SAN_ADDR_PTR ? HWA_FEATURE_NOT_SUPPORTED
                                                             : HWA_EEPROM_WRITE_FAILURE;
        }
        if (status != HWA_SUCCESS) {
            PutBack(handle, &journal);
        }
        break;
    }
    case HWA_TUNDRO_MAC_ADDRESS_LAN: {
        // The port's own block, the t102's alternate copy and the port's SAN MAC slot go in together: a
        // failure on any of them (a word refused, a pointer that cannot be read) puts back what was
        // written and fails, so the copies never disagree after a reported success.
        // A port guessed from a word that could not be read would put the address into the other port's
        // block.
        u32 port = 0;
        if (!ReadPortNumber(handle, &port)) {
            status = HWA_EEPROM_READ_FAILED;
            break;
        }
        WordJournal journal;
        u16 pointer = 0;
        status = HwaReadEeprom16(handle, port != 0 ? TUNDRO_NVM_LAN_CORE_1_PTR : TUNDRO_NVM_LAN_CORE_0_PTR,
                                 &pointer);
        if (status != HWA_SUCCESS) {
            break;
        }
        // A blank pointer names no block: writing through it would overwrite the NVM's first words.
        if (Blank(pointer)) {
            status = HWA_FEATURE_NOT_SUPPORTED;
            break;
        }
        status = WriteAddressAt(handle, u32(pointer) + 1, address, &journal);
        if (status == HWA_SUCCESS && Is(handle, HWA_TUNDRO_MAC_T102) && port == 0) {
            status = WriteAlternate(handle, NULL, 0, address, &journal);
        }
        // The port's slot of the SAN MAC block follows.
        u16 block = 0;
        if (status == HWA_SUCCESS && Has(handle, HWA_TUNDRO_CAP_T102_CLASS)) {
            status = HwaReadEeprom16(handle, TUNDRO_NVM_SAN_BLOCK_PTR, &block);
        }
        if (status == HWA_SUCCESS && Has(handle, HWA_TUNDRO_CAP_T102_CLASS) && !Blank(block)) {
            bool swapped = false;
            status = ReadSwapped(handle, &swapped) ? HWA_SUCCESS : HWA_EEPROM_READ_FAILED;
            const u32 slot = swapped ? (port == 1 ? 0 : 1) : port;
            if (status == HWA_SUCCESS) {
                status = WriteAddressAt(handle, u32(block) + 3 * slot, address, &journal);
            }
        }
        if (status != HWA_SUCCESS) {
            PutBack(handle, &journal);
        }
        break;
    }
    case HWA_TUNDRO_MAC_ADDRESS_ALTERNATE:
        status = _HwaTundroWriteAlternateMacAddress(handle, NULL, 0, address);
        break;
    default:
        break;
    }
    return status;
}

HWA_STATUS _HwaTundroReadMacAddressByIndex(HWA_ADAPTER_HANDLE handle, u32 type, u8* address, u32 index) {
    (void)index;
    if (type != HWA_TUNDRO_MAC_ADDRESS_ALTERNATE) {
        return HWA_FEATURE_NOT_SUPPORTED;
    }
    return _HwaTundroReadAlternateMacAddress(handle, address);
}

HWA_STATUS _HwaTundroGetNvmVersionString(HWA_ADAPTER_HANDLE handle, char* text) {
    if (_HwaAdapterOf(handle) == NULL || text == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 first = 0;
    u16 second = 0;
    HWA_STATUS status = HwaReadEeprom16(handle, TUNDRO_NVM_VERSION_0, &first);
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = HwaReadEeprom16(handle, TUNDRO_NVM_VERSION_1, &second);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (!Has(handle, HWA_TUNDRO_CAP_T104_CLASS)) {
        (void)snprintf(text, HWA_TUNDRO_NVM_VERSION_TEXT_SIZE, "%04x.%04x", first, second);
        return HWA_SUCCESS;
    }
    u16 version = 0;
    status = HwaReadEeprom16(handle, TUNDRO_NVM_VERSION_WORD, &version);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (Is(handle, HWA_TUNDRO_MAC_T104)) {
        (void)snprintf(text, HWA_TUNDRO_NVM_VERSION_TEXT_SIZE, "%.1x.%02x.%.1x", version >> 12,
                       (version >> 4) & 0xFF, version & 0xF);
    } else {
        (void)snprintf(text, HWA_TUNDRO_NVM_VERSION_TEXT_SIZE, "%.1x.%02x", version >> 12, version & 0xFF);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroReadZIzareId(HWA_ADAPTER_HANDLE handle, u32* id) {
    tundro_hw* hw = _HwaTundroHwOf(handle);
    if (hw == NULL || id == NULL) {
        return HWA_SUCCESS;
    }
    // The NVM version record's reading: a word that cannot be read counts as erased, and word 0x2E with
    // bit 15 holds the high half (older images keep the halves the other way round).
    tundro_nvm_version version{};
    tundro_get_etk_id(hw, &version);
    *id = version.zizare_id;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaTundroWriteZIzareId(HWA_ADAPTER_HANDLE handle, u32 id) {
    u16 low = 0;
    HWA_STATUS status = HwaReadEeprom16(handle, TUNDRO_NVM_ZIZARE_LOW, &low);
    if (status == HWA_SUCCESS) {
        status = HwaWriteEeprom16(handle, TUNDRO_NVM_ZIZARE_LOW, static_cast<u16>(id));
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = HwaWriteEeprom16(handle, TUNDRO_NVM_ZIZARE_HIGH, static_cast<u16>(id >> 16));
    if (status != HWA_SUCCESS) {
        // Half an id is no id: the low word goes back to what it was.
        (void)HwaWriteEeprom16(handle, TUNDRO_NVM_ZIZARE_LOW, low);
        return status;
    }
    // The id words are checksummed: without the checksum the NVM would no longer verify.
    return HwaUpdateEepromChecksum(handle);
}
