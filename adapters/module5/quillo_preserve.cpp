// Configuration preservation across NVM layout changes (quillo_preserve.h).
#include "quillo_preserve.h"

#include "device_api.h"
#include "device_api2.h"
#include "hwadebug.h"
#include "hwamactypes.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "quillo_feature_cfg.h"
#include "quillo_i.h"
#include "quillo_mac_addr.h"
#include "shared/quillo_devids.h"

namespace {

// Carries settings from the device into a new NVM image held in memory, so that a change of layout
// or a structured image write does not lose them. For a flat image the code locates the PFA, looks
// up a typed section in it and overwrites either single {id, value} pairs or a whole table with
// words read from the device. For a structured image it follows the pointer words of image and
// device and matches feature records by id. Edits are made in the caller's buffer and are not
// undone on failure. The transition to flat also writes the edited PFA to the device, after its
// image edits.
constexpr u32 kPfaPointerWord = 0x40;
constexpr u32 kPfTableWord = 0x48;     // the base of the OEM technology word and the PF-allocation section
constexpr u32 kOemWordOffset = 4;      // word(0x48) + 4
constexpr u32 kPfAllocationOffset = 5; // X = word(0x48) + 5; the section at X + word(X)
constexpr u32 kPxeVersionWord = 0x32;
constexpr u32 kBootAgentWord = 0x33;
constexpr u32 kSectionHeaderWords = 2;     // type, length
constexpr u32 kFeatureSectionReserved = 4; // words of section 0 that hold no record
constexpr u32 kRecordWords = 2;

// The message is passed through "%s", so a percent sign in it is printed as it stands and not read
// as a format.
void Say(HWA_DEBUG_MASK mask, const char* message) {
    HwaMaskedDebugPrint(mask, "%s", message);
}
// Logs and returns in one expression. The status is handed back unchanged and may be HWA_SUCCESS,
// for a step that has nothing to do but should leave a trace in the log.
HWA_STATUS Fail(HWA_STATUS status, const char* message, HWA_DEBUG_MASK mask = HWA_DEBUG_EEPROM) {
    Say(mask, message);
    return status;
}

// The PFA section a kind's addresses go to; FALSE for a kind without one.
bool SectionOfKind(u32 kind, u16* type) {
    // The default case leaves *type as the caller set it, so the result must be tested before the
    // type is used.
    switch (kind) {
    case HWA_QUILLO_MAC_KIND_SAN:
        *type = HWA_QUILLO_PFA_SAN_MAC_TABLE;
        return true;
    case HWA_QUILLO_MAC_KIND_BMC:
        *type = HWA_QUILLO_PFA_BMC_MAC_TABLE;
        return true;
    case HWA_QUILLO_MAC_KIND_LAN_PF:
        *type = HWA_QUILLO_PFA_LAN_MAC_TABLE;
        return true;
    // These two kinds have no table of their own: their addresses are spread over {id, value}
    // pairs and go in through SetPair, while the kinds above are copied as blocks.
    case HWA_QUILLO_MAC_KIND_PORT:
    case HWA_QUILLO_MAC_KIND_SERIAL:
        *type = HWA_QUILLO_PFA_IMMEDIATE_FIELDS;
        return true;
    default:
        Say(HWA_DEBUG_EEPROM, "There is no place in PFA for selected MAC address.\n");
        return false;
    }
}

// The {id, value} pair of `id` in an immediate-field section gets `value`. Data word 0 counts the pairs,
// which follow from data word 1 on and must fit the section.
HWA_STATUS SetPair(u16* section, u16 sectionWords, u16 id, u16 value, HWA_DEBUG_MASK notFoundMask) {
    // The section pointer addresses the type word, so the data starts two words further on, and
    // sectionWords counts from there.
    u16* data = section + kSectionHeaderWords;
    const u32 pairs = data[0];
    // The count word and both words of each pair must lie in the data: 3 pairs need 1 + 2 * 3 = 7
    // words, so a section of 6 is refused. The count comes from the image, and this check is what
    // keeps the loop inside the section. A count of 0 passes and ends as not found.
    if (1u + 2u * pairs > sectionWords) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    for (u32 j = 0; j < pairs; j++) {
        // Pair j has its id at data word 1 + 2j and its value right after it: pair 0 uses words 1
        // and 2, pair 1 words 3 and 4.
        const u16 candidate = data[1 + 2 * j];
        if (candidate == id) {
            // The first pair with the id is the one changed; a later duplicate would keep its old
            // value.
            data[2 + 2 * j] = value;
            return HWA_SUCCESS;
        }
        // An id of 0xFFFF marks the unused rest of the list, so the search ends here even if the
        // count promises more pairs, with the same result as a full list without the id.
        if (candidate == HWA_QUILLO_PFA_END) {
            Say(HWA_DEBUG_EEPROM, "Immediate field area is not fully filled.\n");
            break;
        }
    }
    return Fail(HWA_PARAMETER_INVALID, "Can't find apropriate Immediate Field for MAC address.\n",
                notFoundMask);
}

// The high byte comes first: bytes 12 34 give 0x1234. Word 0 of a record is the feature id, word 1
// (bytes 2 and 3) its setting.
u16 RecordWord(const u8* record, u32 word) {
    return (u16)(record[2 * word] << 8 | record[2 * word + 1]);
}

// A handle without an interface counts as not in transition, so the caller then keeps its strict
// error handling.
bool DuringTransition(HWA_ADAPTER_HANDLE handle) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    return iface != NULL && iface->NvmTransitionInProgress;
}

// A word of the current image (bounded by its own length) or, without one, of the device.
HWA_STATUS CurrentWord(HWA_ADAPTER_HANDLE handle, const u16* current, u32 currentWords, u32 word, u16* value,
                       const char* deviceFailure) {
    // The pointer alone chooses the source. A word beyond the current image is an error and does
    // not fall back to the device, whose word could differ from the one the caller asked about.
    if (current != NULL) {
        if (word >= currentWords) {
            return HWA_EEPROM_IMAGE_BAD;
        }
        *value = current[word];
        return HWA_SUCCESS;
    }
    const HWA_STATUS status = HwaReadEeprom16(handle, word, value);
    return status == HWA_SUCCESS ? status : Fail(status, deviceFailure);
}

} // namespace

// ---- the PFA ----------------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloLocatePfa(const u16* image, u32 imageWords, u16** pfa, u32* length) {
    if (image == NULL || pfa == NULL || length == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (kPfaPointerWord >= imageWords) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    const u32 start = image[kPfaPointerWord];
    if (start >= imageWords) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    // With image[0x40] = 0x100 and image[0x100] = 0x20 the PFA covers words 0x100 to 0x120, so the
    // image needs at least 0x121 words.
    const u32 words = image[start];
    // Sections may reach word L, so words start .. start + L all belong to the PFA.
    if (words == 0 || (u64)start + words >= imageWords) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    *pfa = const_cast<u16*>(image + start);
    *length = words;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloFindPfaSection(HWA_ADAPTER_HANDLE handle, u16 type, u16* pfa, u32 pfaLength,
                                    u16** section, u16* length) {
    (void)handle;
    if (pfa == NULL || section == NULL || length == NULL || type == HWA_QUILLO_PFA_END) {
        return HWA_PARAMETER_INVALID;
    }
    // Word 0 of the PFA holds its own length, so the first section's type word is word 1.
    u32 p = 1;
    while (p <= pfaLength) {
        const u16 here = pfa[p];
        if (here == HWA_QUILLO_PFA_END) {
            return HWA_PARAMETER_INVALID;
        }
        if (p + 1 > pfaLength) {
            return HWA_EEPROM_IMAGE_BAD; // a type word without its length word
        }
        const u32 n = pfa[p + 1];
        // The last data word is p + n + 1 and must not lie past pfaLength: with a length of 10 and
        // p = 1, n = 8 ends exactly at word 10 and passes, n = 9 fails. The check comes before the
        // type comparison, so a section handed out has been bounded, which the functions that
        // write into it rely on.
        if (n == 0 || n >= pfaLength || p + n + kSectionHeaderWords > pfaLength + 1) {
            return HWA_EEPROM_IMAGE_BAD;
        }
        if (here == type) {
            *section = pfa + p;
            *length = (u16)n;
            return HWA_SUCCESS;
        }
        // From p = 1 with n = 3 the next type word is at 1 + 3 + 2 = 6. As n is at least 1 here, p
        // always advances and the walk ends.
        p += n + kSectionHeaderWords;
    }
    return HWA_PARAMETER_INVALID;
}

HWA_STATUS _HwaQuilloWriteMacAddressToPfa(HWA_ADAPTER_HANDLE handle, u32 kind, u32 index, u16* pfa,
                                          u32 pfaLength) {
    u16 type = 0;
    if (!SectionOfKind(kind, &type)) {
        return HWA_PARAMETER_INVALID;
    }
    u16* section = NULL;
    u16 sectionWords = 0;
    HWA_STATUS status = _HwaQuilloFindPfaSection(handle, type, pfa, pfaLength, &section, &sectionWords);
    if (status != HWA_SUCCESS) {
        return Fail(status, "There is no such section in PFA.\n");
    }
    u16 base = 0;
    status = _HwaQuilloGetMacAddressFieldBase(handle, kind, &base);
    if (status != HWA_SUCCESS) {
        return status; // the tables of kinds 1, 2 and 4 are copied whole
    }
    // The whole address is read before the first pair is changed, so a failed read leaves the PFA
    // as it was.
    u8 address[HWA_QUILLO_MAC_BYTES] = {};
    status = HwaReadMacAddressByIndex(handle, kind, address, index);
    if (status != HWA_SUCCESS) {
        return Fail(status, "Can't read selected MAC address.\n");
    }
    // Each word takes two address bytes, the earlier one in the low byte: an address that starts
    // 00 11 22 33 gives 0x1100, then 0x3322. The loop ends at the first pair that cannot be set,
    // and the words before it stay written.
    for (u32 i = 0; i < HWA_QUILLO_MAC_WORDS && status == HWA_SUCCESS; i++) {
        status = SetPair(section, sectionWords, _HwaQuilloMacAddressElementId(base, index, i),
                         (u16)(address[2 * i] | address[2 * i + 1] << 8), HWA_DEBUG_EEPROM);
    }
    return status;
}

HWA_STATUS _HwaQuilloCopyMacTableToPfa(HWA_ADAPTER_HANDLE handle, u32 kind, u16* pfa, u32 pfaLength) {
    u16 type = 0;
    if (!SectionOfKind(kind, &type)) {
        return HWA_PARAMETER_INVALID;
    }
    u16* section = NULL;
    u16 sectionWords = 0;
    HWA_STATUS status = _HwaQuilloFindPfaSection(handle, type, pfa, pfaLength, &section, &sectionWords);
    if (status != HWA_SUCCESS) {
        return Fail(status, "There is no such section in PFA.\n");
    }
    u32 first = 0;
    status = _HwaQuilloGetMacAddressOffset(handle, kind, 0, &first, NULL, NULL, 0);
    if (status != HWA_SUCCESS) {
        return Fail(status, "Can't get MAC address table ofset from device.\n");
    }
    // The table's length word sits directly before its first entry, for example at 0x20F for a
    // table at 0x210. An offset of 0 has no such word, and first - 1 would wrap to 0xFFFFFFFF.
    if (first == 0) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    u16 tableWords = 0;
    status = HwaReadEeprom16(handle, first - 1, &tableWords);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The copy below takes the section's length, so the two must be equal: a longer section would
    // pull in device words from behind the table, a shorter one would cut the table off.
    if (tableWords != sectionWords) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    // Just the data words are replaced. The type and length words stay, so later searches can
    // still walk the PFA.
    return HwaReadEepromBuffer16(handle, first, sectionWords, section + kSectionHeaderWords);
}

HWA_STATUS _HwaQuilloSetPfaImmediateField(HWA_ADAPTER_HANDLE handle, u16* pfa, u32 pfaLength, u16 id,
                                          u16 value) {
    u16* section = NULL;
    u16 sectionWords = 0;
    const HWA_STATUS status = _HwaQuilloFindPfaSection(handle, HWA_QUILLO_PFA_IMMEDIATE_FIELDS, pfa,
                                                       pfaLength, &section, &sectionWords);
    if (status != HWA_SUCCESS) {
        return Fail(status, "Can't find Immediate field in specified PFA module.\n");
    }
    return SetPair(section, sectionWords, id, value, HWA_DEBUG_EEPROM);
}

HWA_STATUS _HwaQuilloCopyFeatureConfigFromDeviceToPfaBuffer(HWA_ADAPTER_HANDLE handle, u16* pfa,
                                                            u32 pfaLength) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    u16* section = NULL;
    u16 sectionWords = 0;
    HWA_STATUS status = _HwaQuilloFindPfaSection(handle, HWA_QUILLO_PFA_FEATURE_CONFIG, pfa, pfaLength,
                                                 &section, &sectionWords);
    if (status != HWA_SUCCESS) {
        return Fail(status, "Can't find Feature Config in PFA from image.\n");
    }
    u32 count = 0;
    // Without a buffer the call serves to get the record count, from which the buffer for the
    // second call is sized.
    status = _HwaQuilloReadFeatureConfigurationFromDevice(handle, NULL, &count);
    // A device without a feature list has nothing to lose, so this is a success and the image
    // keeps its own settings. _HwaQuilloPreserveFeatureConfiguration instead returns this status
    // to its caller.
    if (status == HWA_FEATURE_NOT_ENABLED_IN_HW) {
        return Fail(HWA_SUCCESS, "No features to preserve.\n");
    }
    if (status != HWA_SUCCESS) {
        return Fail(status, "No preservation of Feature Configuration on device.\n");
    }
    if (count == 0) {
        return HWA_SUCCESS;
    }
    u8* records =
        static_cast<u8*>(HwaAllocateMemory(count * HWA_QUILLO_FEATURE_RECORD_BYTES, __FILE__, __LINE__));
    if (records == NULL) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    status = _HwaQuilloReadFeatureConfigurationFromDevice(handle, records, &count);
    // The same case as after the first call, but without a return, so that the buffer is still
    // freed below.
    if (status == HWA_FEATURE_NOT_ENABLED_IN_HW) {
        status = Fail(HWA_SUCCESS, "No features to preserve.\n");
    } else if (status != HWA_SUCCESS) {
        status = Fail(status, "Can' read feature configuration from device.\n");
    } else {
        // The section's records are NVM words (feature, setting), the device's 4-byte records their bytes.
        u16* data = section + kSectionHeaderWords;
        // A section of 20 words gives (20 - 4) / 2 = 8 records. For a section shorter than the
        // reserved words the unsigned subtraction would wrap to a huge count, hence the 0.
        const u32 pfaRecords =
            sectionWords >= kFeatureSectionReserved ? (sectionWords - kFeatureSectionReserved) / 2 : 0;
        for (u32 r = 0; r < count; r++) {
            const u8* record = records + HWA_QUILLO_FEATURE_RECORD_BYTES * r;
            // The image decides which features exist: a device setting replaces that of the first
            // record with the same id, and a feature the image does not list is dropped.
            for (u32 j = 0; j < pfaRecords; j++) {
                if (data[kRecordWords * j] == RecordWord(record, 0)) {
                    data[kRecordWords * j + 1] = RecordWord(record, 1);
                    break;
                }
            }
        }
    }
    HwaFreeMemory(records, __FILE__, __LINE__);
    return status;
}

HWA_STATUS _HwaQuilloCopyMfpConfigFromDeviceToPfaBuffer(HWA_ADAPTER_HANDLE handle, u16* pfa, u32 pfaLength) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    u16* section = NULL;
    u16 sectionWords = 0;
    HWA_STATUS status = _HwaQuilloFindPfaSection(handle, HWA_QUILLO_PFA_IMMEDIATE_FIELDS, pfa, pfaLength,
                                                 &section, &sectionWords);
    if (status != HWA_SUCCESS) {
        return Fail(status, "Can't find Feature Config in PFA from image.\n");
    }
    u16 table = 0;
    u16 oem = 0;
    // Word 0x48 is a pointer: if it holds 0x500, the OEM word is at 0x504. The second read depends
    // on the first, since a failed one would leave the base at 0.
    status = HwaReadEeprom16(handle, kPfTableWord, &table);
    if (status == HWA_SUCCESS) {
        status = HwaReadEeprom16(handle, (u32)table + kOemWordOffset, &oem);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    return SetPair(section, sectionWords, HWA_QUILLO_IMMEDIATE_MFP, oem, HWA_DEBUG_FLASH);
}

// ---- the transitions --------------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloPreserveFieldsInTransitionToFlat(HWA_ADAPTER_HANDLE handle, u32 flags, u16* image,
                                                      u32 imageWords) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    u16* pfa = NULL;
    u32 length = 0;
    // The pointer leads into the caller's image, so the edits below change that image as well as
    // the words later sent to the device.
    HWA_STATUS status = _HwaQuilloLocatePfa(image, imageWords, &pfa, &length);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if ((flags & HWA_QUILLO_PRESERVE_SKIP_MAC) == 0) {
        // The immediate fields must already hold a pair for each word of the serial address and of
        // the port addresses below. SetPair adds none, so an image that lacks one ends the
        // transition with an error.
        status = _HwaQuilloWriteMacAddressToPfa(handle, HWA_QUILLO_MAC_KIND_SERIAL, 0, pfa, length);
        if (status != HWA_SUCCESS) {
            return Fail(status, "Can't preserve Serial MAC address.\n");
        }
        for (u32 port = 0; port < HWA_QUILLO_MAC_PORTS; port++) {
            status = _HwaQuilloWriteMacAddressToPfa(handle, HWA_QUILLO_MAC_KIND_PORT, port, pfa, length);
            if (status != HWA_SUCCESS) {
                return Fail(status, "Can't preserve Port MAC addresses.\n");
            }
        }
        status = _HwaQuilloCopyMacTableToPfa(handle, HWA_QUILLO_MAC_KIND_LAN_PF, pfa, length);
        if (status != HWA_SUCCESS) {
            return Fail(status, "Can't preserve PF MAC addresses.\n");
        }
        status = _HwaQuilloCopyMacTableToPfa(handle, HWA_QUILLO_MAC_KIND_BMC, pfa, length);
        if (status != HWA_SUCCESS) {
            return Fail(status, "Can't preserve Manageability MAC addresses.\n", HWA_DEBUG_FLASH);
        }
        status = _HwaQuilloCopyMacTableToPfa(handle, HWA_QUILLO_MAC_KIND_SAN, pfa, length);
        if (status != HWA_SUCCESS) {
            return Fail(status, "Can't preserve SAN MAC addresses.\n");
        }
    }
    // The two skip flags are independent. With both set (0x2 | 0x8 = 0xA) no field is carried over
    // and the PFA goes to the device as the image has it.
    if ((flags & HWA_QUILLO_PRESERVE_SKIP_FEATURES) == 0) {
        status = _HwaQuilloCopyFeatureConfigFromDeviceToPfaBuffer(handle, pfa, length);
        if (status != HWA_SUCCESS) {
            return Fail(status, "Can't preserve Feature Configuration.\n");
        }
    }
    u16 devicePfa = 0;
    status = HwaReadEeprom16(handle, kPfaPointerWord, &devicePfa);
    if (status != HWA_SUCCESS) {
        return Fail(status, "Can't read PFA offset from device.\n");
    }
    status = HwaWriteEepromBuffer16(handle, HWA_QUILLO_PFA_SR_WORD, length, pfa);
    if (status != HWA_SUCCESS) {
        return Fail(status, "Can't write PFA to Shadow RAM.\n");
    }
    // This has to follow the buffer write, so that the checksum takes in the new words.
    status = HwaUpdateEepromChecksum(handle);
    if (status != HWA_SUCCESS) {
        return Fail(status, "Can't commit Shadowe RAM with PFA to flash.\n");
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloPreserveFieldsInTransitionToStructured(HWA_ADAPTER_HANDLE handle, u32 flags, u16* image,
                                                            u32 imageWords) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    // The return comes before the image is looked at, so with this flag the image arguments play
    // no part in the result.
    if ((flags & HWA_QUILLO_PRESERVE_SKIP_MAC) != 0) {
        return HWA_SUCCESS;
    }
    const HWA_STATUS status = _HwaQuilloWriteMacAddressToImage(handle, image, imageWords);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_EEPROM, "%s: Can not update image to write", __func__);
    }
    return status;
}

HWA_STATUS _HwaQuilloKeepConfigInTransitionToFlat(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords,
                                                  const u16* current, u32 currentWords, u32 flags) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", __func__);
    // Without the flag the image is neither checked nor changed, and success is returned.
    if ((flags & HWA_QUILLO_PRESERVE_PXE) == 0) {
        return Fail(HWA_SUCCESS, "Don't preserve PXE version and Kroth capabilities.\n");
    }
    u16* pfa = NULL;
    u32 length = 0;
    HWA_STATUS status = _HwaQuilloLocatePfa(image, imageWords, &pfa, &length);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u16 value = 0;
    status = CurrentWord(handle, current, currentWords, kPxeVersionWord, &value,
                         "Can't read PXE version from device.\n");
    // The value is stored only after a successful read; otherwise the initial 0 would go into the
    // image as if it were the version.
    if (status == HWA_SUCCESS) {
        status = _HwaQuilloSetPfaImmediateField(handle, pfa, length, HWA_QUILLO_IMMEDIATE_PXE_VERSION, value);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = CurrentWord(handle, current, currentWords, kBootAgentWord, &value,
                         "Can't read Kroth capabilities from device.\n");
    if (status != HWA_SUCCESS) {
        return status;
    }
    // If this second field cannot be set, the PXE version has already been replaced in the image.
    return _HwaQuilloSetPfaImmediateField(handle, pfa, length, HWA_QUILLO_IMMEDIATE_BOOT_AGENT, value);
}

// ---- structured image writes
// -------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloPreservePfAllocation(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords) {
    // A programming mode other than 0 is refused before the image or the device's words are looked
    // at.
    if (_HwaQuilloGetNvmProgrammingMode(handle) != 0) {
        return Fail(HWA_FEATURE_NOT_ENABLED_IN_HW,
                    "Error: MFP configuration preservation not supported in Flash Blank mode.\n");
    }
    Say(HWA_DEBUG_EEPROM, "Preserving PF Allocation and OEM Technology fields.\n");
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (kPfTableWord >= imageWords) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    const u32 imageTable = image[kPfTableWord];
    // A word of the device that cannot be read is not written into the image as if it were the board's.
    u16 deviceTable = 0;
    HWA_STATUS status = HwaReadEeprom16(handle, kPfTableWord, &deviceTable);
    if (status != HWA_SUCCESS) {
        return status;
    }

    const HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    // For this MAC type and subsystem vendor the image's own OEM word stays, and just the PF
    // allocation is taken from the device. If the adapter head is missing, the device's word is
    // used.
    const bool oemFromImage = HwaGetMacType(handle) == HWA_QUILLO_MAC_G1 && head != NULL &&
                              head->hw.subsystem_vendor_id == QUILLO_SUBVENDOR_ID_OEM_WORD_FROM_IMAGE;
    if (!oemFromImage) {
        // Image and device can have their tables at different places, so each side uses its own
        // base: with 0x500 in the image and 0x480 on the device, device word 0x484 goes to image
        // word 0x504.
        const u32 t = imageTable + kOemWordOffset;
        if (t >= imageWords) {
            return HWA_EEPROM_IMAGE_BAD;
        }
        u16 oem = 0;
        status = HwaReadEeprom16(handle, (u32)deviceTable + kOemWordOffset, &oem);
        if (status != HWA_SUCCESS) {
            return status;
        }
        image[t] = oem;
    }

    // The pointer word counts from its own position: with a table at 0x500 it is word 0x505, and a
    // value of 0x20 there leads to the section at 0x525. If the pointer word itself is outside the
    // image, s stays out of range and the next check refuses it.
    u32 s = imageTable + kPfAllocationOffset;
    if (s < imageWords) {
        s += image[s];
    }
    // The section is its length word and the n words behind it, so s + n + 1 may at most equal
    // imageWords. The first half of the condition must come first, as it guards the read of
    // image[s]. On this failure the OEM word may already have been replaced.
    if (s >= imageWords || (u64)s + image[s] + 1 > imageWords) {
        return Fail(HWA_EEPROM_IMAGE_BAD, "Error: Incorrect pointer to PF allocations.\n");
    }
    const u16 n = image[s];
    const u32 x = (u32)deviceTable + kPfAllocationOffset;
    u16 xWord = 0;
    u16 m = 0;
    // The device's section is found in the same way as the image's, through a pointer word
    // relative to itself.
    status = HwaReadEeprom16(handle, x, &xWord);
    if (status == HWA_SUCCESS) {
        status = HwaReadEeprom16(handle, x + xWord, &m);
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    // Only an allocation of equal length can be laid over the image's without running into the
    // words behind it or leaving some of the old ones. The OEM word copied above is kept in this
    // case too.
    if (n != m) {
        return Fail(HWA_SUCCESS, "Error: Can not preserve PF allocations, size mismatch.\n");
    }
    // Two empty allocations match, and there is nothing to read.
    if (m == 0) {
        return HWA_SUCCESS;
    }
    // The copy starts one word past the length word on both sides. The lengths are equal, so the
    // image's length word needs no change.
    return HwaReadEepromBuffer16(handle, x + xWord + 1, m, image + s + 1);
}

HWA_STATUS _HwaQuilloPreserveFeatureConfiguration(HWA_ADAPTER_HANDLE handle, u16* image, u32 imageWords) {
    u32 count = 0;
    HWA_STATUS status = _HwaQuilloReadFeatureConfigurationFromDevice(handle, NULL, &count);
    if (status == HWA_FEATURE_NOT_ENABLED_IN_HW) {
        return Fail(status, "Info: Feature Configuration pointer not set on device.\n");
    }
    if (status != HWA_SUCCESS) {
        return Fail(status, "Error: Read of Feature Configuration on device fail.\n");
    }
    if (count == 0) {
        return Fail(HWA_SUCCESS, "Warning: Empty list of Feature Configuration on device.\n");
    }
    u8* deviceRecords =
        static_cast<u8*>(HwaAllocateMemory(count * HWA_QUILLO_FEATURE_RECORD_BYTES, __FILE__, __LINE__));
    // Up to here nothing has been allocated, so the returns are direct. From now on failures are
    // carried in status down to the common release at the end.
    if (deviceRecords == NULL) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    u8* imageRecords = NULL;
    u32 imageCount = 0;
    status = _HwaQuilloReadFeatureConfigurationFromDevice(handle, deviceRecords, &count);
    if (status != HWA_SUCCESS) {
        status = Fail(status, "Error: Cannot read ANVM Feature Configuration from device.\n");
    } else {
        // Like the device's list, the image's is first asked for its count alone.
        status = _HwaQuilloReadFeatureConfigurationFromImage(handle, image, imageWords, NULL, &imageCount);
        if (status != HWA_SUCCESS) {
            Say(HWA_DEBUG_EEPROM, "No preservation of Feature Configuration in image.\n");
            // During a transition an image without a feature list is acceptable, so the error is
            // cleared and the count set to 0, which skips the second read and leaves the merge
            // nothing to match. Outside a transition the error stands.
            if (DuringTransition(handle)) {
                Say(HWA_DEBUG_EEPROM, "But there can be no such feature during transition.\n");
                status = HWA_SUCCESS;
                imageCount = 0;
            }
        }
    }
    if (status == HWA_SUCCESS && imageCount != 0) {
        imageRecords = static_cast<u8*>(
            HwaAllocateMemory(imageCount * HWA_QUILLO_FEATURE_RECORD_BYTES, __FILE__, __LINE__));
        // The image is read only if the allocation succeeded. The test below leaves out the
        // allocation failure, so that it is not logged as a failed read.
        status = imageRecords == NULL ? HWA_NOT_ENOUGH_SPACE
                                      : _HwaQuilloReadFeatureConfigurationFromImage(
                                            handle, image, imageWords, imageRecords, &imageCount);
        if (status != HWA_SUCCESS && status != HWA_NOT_ENOUGH_SPACE) {
            status = Fail(status, "Error: Cannot read ANVM Feature Configuration from image.\n");
        }
    }
    if (status == HWA_SUCCESS) {
        // A device setting goes to the image's record of the same feature; one without a partner is dropped.
        for (u32 r = 0; r < count; r++) {
            const u8* record = deviceRecords + HWA_QUILLO_FEATURE_RECORD_BYTES * r;
            for (u32 j = 0; j < imageCount; j++) {
                u8* target = imageRecords + HWA_QUILLO_FEATURE_RECORD_BYTES * j;
                // Bytes 0 and 1 are the feature id and bytes 2 and 3 its setting. Both lists use
                // the same byte order, so the bytes are compared and copied without forming words.
                if (target[0] == record[0] && target[1] == record[1]) {
                    target[2] = record[2];
                    target[3] = record[3];
                    break;
                }
            }
        }
        // The image's whole list is written back, with the same records in the same order and
        // count; only settings can differ.
        status =
            _HwaQuilloWriteFeatureConfigurationToImage(handle, image, imageWords, imageRecords, imageCount);
        if (status != HWA_SUCCESS) {
            status = Fail(status, "Error: Feature Configuration preservation failed.\n");
        }
    }
    // This pointer is still NULL when the image's list was empty or could not be counted, or when
    // the allocation failed.
    if (imageRecords != NULL) {
        HwaFreeMemory(imageRecords, __FILE__, __LINE__);
    }
    HwaFreeMemory(deviceRecords, __FILE__, __LINE__);
    return status;
}
