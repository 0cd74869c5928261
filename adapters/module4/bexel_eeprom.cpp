// The iWARP family's sectioned EEPROM: 1024 words behind the EEPROM command and data registers, a table of
// five sections walked once per adapter, section 2 with the MAC address, the PHY bytes, a signature and the
// software checksum.
#include <cstring>

#include "bexel_i.h"
#include "device_api.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"

namespace {

constexpr u32 kCommandPolls = 100000;
constexpr u32 kPollMicroseconds = 10;
constexpr u32 kWordReads = 4;

constexpr u16 kSignatures[HWA_BEXEL_SECTIONS] = {HWA_BEXEL_SIGNATURE_1, HWA_BEXEL_SIGNATURE_2,
                                                 HWA_BEXEL_SIGNATURE_3, HWA_BEXEL_SIGNATURE_4,
                                                 HWA_BEXEL_SIGNATURE_5};

void Entering(const char* name) {
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Entering function %s ...\n", name);
}

// Word 0: the length of the leading region in units of 4 words (bits 0-6), bit 7 doubling the unit.
constexpr u32 kLeadingUnitsMask = 0x7F;
constexpr u32 kLeadingDoubleUnit = 0x80;
constexpr u32 kLowByte = 0xFF;

// Runs one word command and waits for its start bit to clear.
HWA_STATUS RunCommand(HWA_ADAPTER_STRUCTURE* adapter, u32 command, u32 startBit) {
    _HwaWriteMacReg(adapter, BEXEL_EEPROM_COMMAND, command);
    u32 value = 0;
    for (u32 i = 0; i < kCommandPolls; i++) {
        HwaDelayMicroseconds(kPollMicroseconds);
        value = _HwaReadMacReg(adapter, BEXEL_EEPROM_COMMAND);
        // A silent device reads the start bit as set for ever.
        const HWA_STATUS answer = _HwaCheckRegisterAnswer(BEXEL_EEPROM_COMMAND, value, 32);
        if (answer != HWA_SUCCESS) {
            return answer;
        }
        if ((value & startBit) == 0) {
            return HWA_SUCCESS;
        }
    }
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Eeprom command is in progress, Read Command: 0x%x\n", value);
    return HWA_TIMEOUT_ERROR;
}

// The word range check of both word accesses, after the table walk.
HWA_STATUS CheckWord(HWA_ADAPTER_STRUCTURE* adapter, u32 word) {
    const HWA_STATUS status = _HwaBexelReadEepromSectionTable(adapter);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (word >= _HwaBexelInterfaceOf(adapter)->EepromSize) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Invalid word offset: 0x%x\n", word);
        return HWA_EEPROM_INDEX_BAD;
    }
    return HWA_SUCCESS;
}

u16 Word(HWA_ADAPTER_STRUCTURE* adapter, u32 index, HWA_STATUS* status = NULL) {
    u16 value = 0;
    const HWA_STATUS s = HwaReadEeprom16(adapter, index, &value);
    if (status != NULL) {
        *status = s;
    }
    return s == HWA_SUCCESS ? value : 0;
}

// The section starts (sections 1 to 5) that a table gives, walked over the words `wordAt` answers: the
// part's own, or those an image write would leave in it. A start beyond the part (a blank or damaged
// table) is kept at 0, and so is every start after it, so that no section lookup points outside the part;
// section 2 must also leave room for its checksum word. Section 1 starts at word 1 at the earliest: a
// section 2 at 0 is a table that cannot be used.
template <class WordAt> void WalkSectionTable(WordAt wordAt, u16 start[HWA_BEXEL_SECTIONS]) {
    auto bounded = [](u32 value) -> u16 {
        return value < HWA_BEXEL_EEPROM_WORDS ? static_cast<u16>(value) : 0;
    };
    const u32 b = wordAt(0u) & kLowByte;
    u32 n = b & kLeadingUnitsMask;
    if ((b & kLeadingDoubleUnit) != 0) {
        n *= 2;
    }
    start[0] = static_cast<u16>(4 * n + 1);
    u32 sum = 0;
    for (u32 k = 0; k < 3; k++) {
        const u16 lengthWord = start[k] != 0 ? wordAt(start[k] + 1u) : 0;
        const u32 l = lengthWord & kLowByte;
        const u32 m = lengthWord >> 8;
        sum += 4 * l;
        start[k + 1] = start[k] != 0 ? bounded(start[k] + 4 * l * (m + 1)) : 0;
    }
    const u16 lengthWord = start[3] != 0 ? wordAt(start[3] + 1u) : 0;
    sum += 4 * (lengthWord & kLowByte);
    start[4] = start[3] != 0 ? bounded(start[3] + sum) : 0;
    if (start[1] + HWA_BEXEL_S2_CHECKSUM >= HWA_BEXEL_EEPROM_WORDS) {
        start[1] = 0;
    }
}

// Word 0 and the sections' length words make the table: after a write to one of them the table is walked
// afresh on the next lookup.
bool IsTableWord(const HWA_BEXEL_ADAPTER_INTERFACE* iface, u32 word) {
    if (word == 0) {
        return true;
    }
    for (u32 k = 0; k + 1 < HWA_BEXEL_SECTIONS; k++) {
        if (iface->SectionStart[k] != 0 && word == iface->SectionStart[k] + 1u) {
            return true;
        }
    }
    return false;
}

void ForgetSectionTable(HWA_BEXEL_ADAPTER_INTERFACE* iface) {
    iface->SectionTableRead = 0;
    std::memset(iface->SectionStart, 0, sizeof(iface->SectionStart));
}

// Where section 2 lies in what the part would hold once `count` words of an image are written: the
// image's own table, read over the part's words past the image's end. 0 when that table finds no section 2
// carrying its signature.
u32 ImageSection2(HWA_ADAPTER_STRUCTURE* adapter, const u16* image, u32 count) {
    auto wordAt = [&](u32 index) -> u16 { return index < count ? image[index] : Word(adapter, index); };
    u16 start[HWA_BEXEL_SECTIONS] = {};
    WalkSectionTable(wordAt, start);
    const u32 s = start[1];
    return s != 0 && wordAt(s + HWA_BEXEL_S2_SIGNATURE) == HWA_BEXEL_SIGNATURE_2 ? s : 0;
}

// The board's address words, from section 2 as the part's table finds it now. A part without a section 2
// (a damaged table, a missing signature) has no address to keep: 0xC86A200B.
HWA_STATUS BoardAddress(HWA_ADAPTER_STRUCTURE* adapter, u16 address[3]) {
    HWA_STATUS status = _HwaBexelVerifyEepromSignature(adapter, 2);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const u32 s = _HwaBexelGetEepromSectionStartOffset(adapter, 2);
    for (u32 i = 0; i < 3; i++) {
        address[i] = Word(adapter, s + HWA_BEXEL_S2_MAC + i, &status);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    return HWA_SUCCESS;
}

} // namespace

HWA_STATUS _HwaBexelReadEepromSectionTable(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = _HwaBexelInterfaceOf(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (iface->SectionTableRead != 0) {
        return HWA_SUCCESS;
    }
    // The flag and the size first, so that the word reads of the walk pass the range check.
    iface->SectionTableRead = 1;
    iface->EepromSize = HWA_BEXEL_EEPROM_WORDS;
    WalkSectionTable([&](u32 index) { return Word(adapter, index); }, iface->SectionStart);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaBexelRereadEepromSectionTable(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_BEXEL_ADAPTER_INTERFACE* iface = _HwaBexelInterfaceOf(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    ForgetSectionTable(iface);
    return _HwaBexelReadEepromSectionTable(adapter);
}

u16 _HwaBexelGetEepromSectionStartOffset(HWA_ADAPTER_STRUCTURE* adapter, u32 section) {
    if (section < 1 || section > HWA_BEXEL_SECTIONS) {
        return 0;
    }
    (void)_HwaBexelReadEepromSectionTable(adapter);
    HWA_BEXEL_ADAPTER_INTERFACE* iface = _HwaBexelInterfaceOf(adapter);
    return iface != NULL ? iface->SectionStart[section - 1] : 0;
}

HWA_STATUS _HwaBexelGetEepromSize(HWA_ADAPTER_HANDLE handle, u32* sizeInWords) {
    Entering("_HwaBexelGetEepromSize");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_BEXEL_ADAPTER_INTERFACE* iface = adapter != NULL ? _HwaBexelInterfaceOf(adapter) : NULL;
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (iface->EepromSize == 0) {
        (void)_HwaBexelReadEepromSectionTable(adapter);
    }
    if (sizeInWords != NULL) {
        *sizeInWords = iface->EepromSize;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaBexelReadEeprom16(HWA_ADAPTER_HANDLE handle, u32 word, u16* value) {
    Entering("_HwaBexelReadEeprom16");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_STATUS status = CheckWord(adapter, word);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The engine reports no error: a command it turned down ends as usual and leaves the data register as
    // it was, the word of the command before. A word counts once two reads in a row agree.
    u16 previous = 0;
    for (u32 read = 0; read < kWordReads; read++) {
        status = RunCommand(adapter, word | BEXEL_EEPROM_READ_START, BEXEL_EEPROM_READ_START);
        if (status != HWA_SUCCESS) {
            return status;
        }
        const u16 data = static_cast<u16>(_HwaReadMacReg(adapter, BEXEL_EEPROM_DATA) & BEXEL_EEPROM_DATA_MASK);
        if (read > 0 && data == previous) {
            if (value != NULL) {
                *value = data;
            }
            return HWA_SUCCESS;
        }
        previous = data;
    }
    return HWA_EEPROM_READ_FAILED;
}

HWA_STATUS _HwaBexelWriteEeprom16(HWA_ADAPTER_HANDLE handle, u32 word, u16 value) {
    Entering("_HwaBexelWriteEeprom16");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_STATUS status = CheckWord(adapter, word);
    if (status != HWA_SUCCESS) {
        return status;
    }
    HWA_BEXEL_ADAPTER_INTERFACE* iface = _HwaBexelInterfaceOf(adapter);
    const bool tableWord = IsTableWord(iface, word);
    _HwaWriteMacReg(adapter, BEXEL_EEPROM_DATA, value);
    status = RunCommand(adapter, word | BEXEL_EEPROM_WRITE_START, BEXEL_EEPROM_WRITE_START);
    // Even a write that did not finish may have changed the word.
    if (tableWord) {
        ForgetSectionTable(iface);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    // A write the engine turned down ends as one that was done: the word read back tells.
    u16 stored = 0;
    status = _HwaBexelReadEeprom16(handle, word, &stored);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return stored == value ? HWA_SUCCESS : HWA_EEPROM_WRITE_FAILURE;
}

HWA_STATUS _HwaBexelCalculateEepromSwChecksum(HWA_ADAPTER_HANDLE handle, u16* checksum) {
    Entering("_HwaBexelCalculateEepromSwChecksum");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 s = _HwaBexelGetEepromSectionStartOffset(adapter, 2);
    u16 sum = 0;
    HWA_STATUS status = HWA_SUCCESS;
    for (u32 i = 0; i < HWA_BEXEL_S2_CHECKSUM; i++) {
        const u16 word = Word(adapter, s + i, &status);
        if (status != HWA_SUCCESS) {
            break;
        }
        sum = static_cast<u16>(sum + word);
    }
    if (checksum != NULL) {
        *checksum = sum;
    }
    return status;
}

HWA_STATUS _HwaBexelUpdateEepromSwSignature(HWA_ADAPTER_HANDLE handle) {
    Entering("_HwaBexelUpdateEepromSwSignature");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 s = _HwaBexelGetEepromSectionStartOffset(adapter, 2);
    return _HwaBexelWriteEeprom16(adapter, s + HWA_BEXEL_S2_SIGNATURE, HWA_BEXEL_SIGNATURE_2);
}

HWA_STATUS _HwaBexelUpdateEepromSwChecksum(HWA_ADAPTER_HANDLE handle) {
    Entering("_HwaBexelUpdateEepromSwChecksum");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 s = _HwaBexelGetEepromSectionStartOffset(adapter, 2);
    // Writing a signature and a checksum into what is not section 2 (a blank or foreign image, whose
    // section table points anywhere) would damage it: the image must already carry section 2.
    HWA_STATUS status = _HwaBexelVerifyEepromSignature(adapter, 2);
    if (status != HWA_SUCCESS) {
        return status;
    }
    (void)_HwaBexelUpdateEepromSwSignature(adapter);
    u16 word0 = 0;
    status = HwaReadEeprom16(adapter, 0, &word0);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u16 checksum = 0;
    status = HwaCalculateEepromChecksum(adapter, &checksum);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return HwaWriteEeprom16(adapter, s + HWA_BEXEL_S2_CHECKSUM, checksum);
}

HWA_STATUS _HwaBexelVerifyEepromChecksum(HWA_ADAPTER_HANDLE handle) {
    Entering("_HwaBexelVerifyEepromChecksum");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    u16 word0 = 0;
    if (HwaReadEeprom16(adapter, 0, &word0) != HWA_SUCCESS) {
        return HWA_EEPROM_READ_FAILED;
    }
    // A sum or stored word that could not be read is no match.
    u16 checksum = 0;
    const u32 s = _HwaBexelGetEepromSectionStartOffset(adapter, 2);
    u16 stored = 0;
    if (HwaCalculateEepromChecksum(adapter, &checksum) != HWA_SUCCESS ||
        HwaReadEeprom16(adapter, s + HWA_BEXEL_S2_CHECKSUM, &stored) != HWA_SUCCESS) {
        return HWA_EEPROM_READ_FAILED;
    }
    return stored == checksum ? HWA_SUCCESS : HWA_MNG_CRC_CALCULATION_FAILED;
}

HWA_STATUS _HwaBexelVerifyEepromSignature(HWA_ADAPTER_HANDLE handle, u32 section) {
    Entering("_HwaBexelVerifyEepromSignature");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    const u32 s = _HwaBexelGetEepromSectionStartOffset(adapter, section);
    const bool listed = section >= 1 && section <= HWA_BEXEL_SECTIONS;
    // A listed section at word 0 is one the table could not place (it ran past the part).
    if (listed && s == 0) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    const u16 expected = listed ? kSignatures[section - 1] : 0;
    u16 value = 0;
    const HWA_STATUS status = HwaReadEeprom16(adapter, s + 2, &value);
    if (status != HWA_SUCCESS) {
        return status;
    }
    return value == expected ? HWA_SUCCESS : HWA_EEPROM_IMAGE_BAD;
}

HWA_STATUS _HwaBexelWriteMacAddressToImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words) {
    Entering("_HwaBexelWriteMacAddressToImage");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (image == NULL) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    // The address goes where the image's own table puts section 2, which need not be where the part's
    // table has it now.
    const u32 s = ImageSection2(adapter, image, words);
    if (s == 0) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    u16 address[3] = {};
    const HWA_STATUS status = BoardAddress(adapter, address);
    if (status != HWA_SUCCESS) {
        return status;
    }
    for (u32 i = 0; i < 3; i++) {
        if (s + HWA_BEXEL_S2_MAC + i < words) {
            image[s + HWA_BEXEL_S2_MAC + i] = address[i];
        }
    }
    return HWA_SUCCESS;
}

namespace {

// The words a write of several words changed and what they held, so that a failure part-way puts them
// back: the EEPROM keeps the old words, never half of an image or of an address under the old checksum.
struct WordJournal {
    u32 count = 0;
    u16 index[HWA_BEXEL_EEPROM_WORDS + 2];
    u16 old[HWA_BEXEL_EEPROM_WORDS + 2];
};

// Notes what the word holds now.
HWA_STATUS Remember(HWA_ADAPTER_STRUCTURE* adapter, WordJournal* journal, u32 word, u16* now = NULL) {
    u16 old = 0;
    const HWA_STATUS status = HwaReadEeprom16(adapter, word, &old);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (journal->count < HWA_BEXEL_EEPROM_WORDS + 2) {
        journal->index[journal->count] = static_cast<u16>(word);
        journal->old[journal->count] = old;
        journal->count++;
    }
    if (now != NULL) {
        *now = old;
    }
    return HWA_SUCCESS;
}

HWA_STATUS JournaledWrite(HWA_ADAPTER_STRUCTURE* adapter, WordJournal* journal, u32 word, u16 value) {
    u16 old = 0;
    const HWA_STATUS status = Remember(adapter, journal, word, &old);
    if (status != HWA_SUCCESS || old == value) {
        return status;
    }
    return HwaWriteEeprom16(adapter, word, value);
}

// Puts the noted words back, the latest first, and answers `status`.
HWA_STATUS RollBack(HWA_ADAPTER_STRUCTURE* adapter, WordJournal* journal, HWA_STATUS status) {
    for (u32 i = journal->count; i-- > 0;) {
        (void)HwaWriteEeprom16(adapter, journal->index[i], journal->old[i]);
    }
    ForgetSectionTable(_HwaBexelInterfaceOf(adapter));
    return status;
}

} // namespace

HWA_STATUS _HwaBexelWriteEepromImage(HWA_ADAPTER_HANDLE handle, u16* image, u32 words, BOOLEAN keepMac,
                                     u16* previousImage) {
    HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "Entering function _HwaBexelWriteEepromImage\n");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    HWA_BEXEL_ADAPTER_INTERFACE* iface = _HwaBexelInterfaceOf(adapter);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (image == NULL) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    u32 size = 0;
    (void)HwaGetEepromSize(adapter, &size);
    const u32 n = words < size ? words : size;
    // Everything is checked before the first word goes out: the part must end up with a section 2 (the
    // image's own table, over the part's words past the image's end) where the address and the checksum
    // belong, and with the flag 0 the board's address must be known.
    const u32 s = ImageSection2(adapter, image, n);
    if (s == 0) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    u16 address[3] = {};
    if (!keepMac) {
        const HWA_STATUS status = BoardAddress(adapter, address);
        if (status != HWA_SUCCESS) {
            return status;
        }
        for (u32 i = 0; i < 3; i++) {
            if (s + HWA_BEXEL_S2_MAC + i < n) {
                image[s + HWA_BEXEL_S2_MAC + i] = address[i];
            }
        }
    }
    WordJournal journal;
    for (u32 i = 0; i < n; i++) {
        if (previousImage == NULL || previousImage[i] != image[i]) {
            const HWA_STATUS status = JournaledWrite(adapter, &journal, i, image[i]);
            if (status != HWA_SUCCESS) {
                return RollBack(adapter, &journal, status);
            }
        }
    }
    // The words mixed old and new layouts while they went out: the table is walked afresh now.
    ForgetSectionTable(iface);
    // An image that ends before section 2's address words leaves them to the part: the board's address
    // goes there too.
    for (u32 i = 0; i < 3 && !keepMac; i++) {
        const u32 index = s + HWA_BEXEL_S2_MAC + i;
        HWA_STATUS status = HWA_SUCCESS;
        if (index >= n) {
            status = JournaledWrite(adapter, &journal, index, address[i]);
        }
        if (status != HWA_SUCCESS) {
            return RollBack(adapter, &journal, status);
        }
    }
    // The checksum update writes section 2's signature and checksum words: noted first.
    const u32 section2 = _HwaBexelGetEepromSectionStartOffset(adapter, 2);
    HWA_STATUS status = Remember(adapter, &journal, section2 + HWA_BEXEL_S2_SIGNATURE);
    if (status == HWA_SUCCESS) {
        status = Remember(adapter, &journal, section2 + HWA_BEXEL_S2_CHECKSUM);
    }
    if (status == HWA_SUCCESS) {
        status = HwaUpdateEepromChecksum(adapter);
    }
    return status == HWA_SUCCESS ? status : RollBack(adapter, &journal, status);
}

HWA_STATUS _HwaBexelWriteEepromImageToBuffer(HWA_ADAPTER_HANDLE handle, u16* image, u32 words,
                                             BOOLEAN keepMac, u16* destination, s32 destinationWords) {
    Entering("_HwaBexelWriteEepromImageToBuffer");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (image == NULL || destination == NULL) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    if (!keepMac) {
        const HWA_STATUS status = _HwaBexelWriteMacAddressToImage(adapter, image, words);
        if (status != HWA_SUCCESS) {
            return status;
        }
    }
    const u32 destinationCount = destinationWords > 0 ? static_cast<u32>(destinationWords) : 0;
    const u32 n = destinationCount < words ? destinationCount : words;
    std::memcpy(destination, image, static_cast<size_t>(n) * sizeof(u16));
    return HWA_SUCCESS;
}

HWA_STATUS _HwaBexelWriteMacAddressToEeprom(HWA_ADAPTER_HANDLE handle, u32 index, u8* address) {
    Entering("_HwaBexelWriteMacAddressToEeprom");
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (index != 0) {
        return HWA_FEATURE_NOT_SUPPORTED;
    }
    if (address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The address belongs in section 2: a table that cannot place it, or a section without its signature,
    // would have these words land on whatever lies there.
    HWA_STATUS status = _HwaBexelVerifyEepromSignature(adapter, 2);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const u32 s = _HwaBexelGetEepromSectionStartOffset(adapter, 2);
    WordJournal journal;
    for (u32 i = 0; i < 3; i++) {
        status = JournaledWrite(adapter, &journal, s + HWA_BEXEL_S2_MAC + i,
                                static_cast<u16>(address[2 * i] << 8 | address[2 * i + 1]));
        if (status != HWA_SUCCESS) {
            return RollBack(adapter, &journal, status);
        }
    }
    return HWA_SUCCESS;
}
