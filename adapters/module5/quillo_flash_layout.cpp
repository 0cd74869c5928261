// The 40-gigabit NVM layout and module map (quillo_flash_layout.h).
#include "quillo_flash_layout.h"

#include "device_api.h"
#include "hwadebug.h"
#include "hwamactypes.h"
#include "hwastatus.h"
#include "quillo_eeprom.h"
#include "quillo_i.h"
#include "shared/quillo_devids.h"

namespace {

// Fills a table column that has no SR word to point with. _HwaQuilloGetFlashModulePointerOffset
// turns it into HWA_PARAMETER_INVALID, so the marker never reaches a caller as a word number.
constexpr u8 kNone = QUILLO_NO_POINTER_WORD;
// Fills a table column without an FPA. _HwaQuilloGetFlashModuleFpa then leaves the caller's value
// alone and still returns success.
constexpr u8 kNoFpa = QUILLO_NO_FPA;
// Sizes that start with k and sit in the table's size pair are bytes, here 0x2000 = 8 KB, except
// where the row's size choice reads the column as an SR word number.
constexpr u32 kSmallModule = 0x2000;
// 0x122000 bytes are 290 units of 4 KB. This is column 0, so it serves every controller that is
// not second generation; the next constant, 312 such units, is column 1.
constexpr u32 kEmpSizeFirstGen = 0x122000;
constexpr u32 kEmpSizeSecondGen = 0x138000;
// Module 7 and the NVM bank while a transition from flat back to structured NVM is written.
constexpr u32 kFlatImageDuringTransition = 0x96000;
constexpr u32 kNvmBankDuringTransition = 0x1F9000;
// An SR word number and not a size, although it shares the size pair of module 7 with a byte
// count. Only the size choice of the row tells the two apart, so neither column may be read
// without it.
constexpr u32 kFlatImageSizeWord = 0x45;
constexpr char kFpaName[] = "FPA module";

// Map versions from which the second-generation controller uses the new map, by PCI revision.
constexpr u16 kNewMapRevision0 = 0x1035;
// Revision 1 switches earlier than revision 0: map version 0x1030 means the new map on revision 1
// but still the old one on revision 0.
constexpr u16 kNewMapRevision1 = 0x1025;
// Map version from which modules 16 to 19 exist on the second-generation controller.
constexpr u16 kSecondGenExtraModulesMapVersion = 0x1088;
// Firmware versions (major << 16 | minor) the module set depends on.
constexpr u32 kMetadataFirmware = 0x40016;
// With the major number in the upper half, a plain integer comparison orders versions: 6.0 is
// 0x60000 and ranks above 5.99, which is 0x50063.
constexpr u32 kRoUpdateFirmware = 0x60000;
// Same value as kMetadataFirmware, but compared with > where the other is compared with >=, so
// version 4.22 itself falls on different sides of the two tests. Merging the constants must not
// merge the comparisons.
constexpr u32 kPointerListFirmware = 0x40016;

// SR words that hold a module pointer (with 0x03 on controllers other than the second generation).
constexpr u16 kModulePointerWords[] = {0x04, 0x05, 0x09, 0x0B, 0x0C, 0x0E, 0x0F,
                                       0x3D, 0x40, 0x42, 0x44, 0x46, 0x4D};
constexpr u16 kFirstGenPointerWord = 0x03;
// The two pointer words whose meaning changed with firmware 4.22 outside the second generation.
constexpr u16 kVersionedPointerWords[] = {0x4D, 0x44};

} // namespace

// One row a line, as a datasheet's table: module, pointer word, size, FPA, signed, name.
// clang-format off
const QUILLO_NVM_MODULE_POINTER_MAP _HwaQuilloModuleMap[] = {
    {0, {kNone, kNone}, QUILLO_CHOICE_FIXED, {QUILLO_NVM_BANK_BYTES, 0}, QUILLO_CHOICE_FIXED, {kNoFpa, kNoFpa},
     QUILLO_CHOICE_FIXED, QUILLO_SIGNED_NEVER, "SR basic bank"},
    {1, {0x03, kNone}, QUILLO_CHOICE_FIXED, {kSmallModule, 0}, QUILLO_CHOICE_FIXED, {30, kNoFpa},
     QUILLO_CHOICE_FIXED, QUILLO_SIGNED_FIRST_GEN, NULL},
    {2, {0x04, kNone}, QUILLO_CHOICE_FIXED, {kSmallModule, 0}, QUILLO_CHOICE_FIXED, {30, kNoFpa},
     QUILLO_CHOICE_FIXED, QUILLO_SIGNED_FIRST_GEN, NULL},
    {3, {0x09, kNone}, QUILLO_CHOICE_FIXED, {kSmallModule, 0}, QUILLO_CHOICE_FIXED, {30, kNoFpa},
     QUILLO_CHOICE_FIXED, QUILLO_SIGNED_NEVER, NULL},
    {5, {0x0E, kNone}, QUILLO_CHOICE_FIXED, {kSmallModule, 0}, QUILLO_CHOICE_FIXED, {30, kNoFpa},
     QUILLO_CHOICE_FIXED, QUILLO_SIGNED_NEVER, NULL},
    {6, {0x0F, kNone}, QUILLO_CHOICE_FIXED, {kSmallModule, 0}, QUILLO_CHOICE_FIXED, {30, kNoFpa},
     QUILLO_CHOICE_FIXED, QUILLO_SIGNED_NEVER, NULL},
    {7, {QUILLO_SR_MODULE7_STRUCTURED_PTR, 0x44}, QUILLO_CHOICE_FLAT_VIEW,
     {kFlatImageSizeWord, kFlatImageDuringTransition}, QUILLO_CHOICE_SIZE_FLAT_IMAGE, {29, 7},
     QUILLO_CHOICE_FLAT_VIEW, QUILLO_SIGNED_ALWAYS, NULL},
    {8, {0x0C, kNone}, QUILLO_CHOICE_FIXED, {kEmpSizeFirstGen, kEmpSizeSecondGen}, QUILLO_CHOICE_SECOND_GEN,
     {29, kNoFpa}, QUILLO_CHOICE_FIXED, QUILLO_SIGNED_ALWAYS, NULL},
    {9, {0x4F, 0x52}, QUILLO_CHOICE_BCM_PHY, {0x20000, 0x40000}, QUILLO_CHOICE_BCM_PHY, {31, 33},
     QUILLO_CHOICE_BCM_PHY, QUILLO_SIGNED_NEVER, NULL},
    {10, {0x3D, 0x53}, QUILLO_CHOICE_NEW_MAP, {kSmallModule, 0}, QUILLO_CHOICE_FIXED, {30, kNoFpa},
     QUILLO_CHOICE_FIXED, QUILLO_SIGNED_NEVER, NULL},
    {11, {kNone, 0x3D}, QUILLO_CHOICE_NEW_MAP, {kSmallModule, 0}, QUILLO_CHOICE_FIXED, {30, kNoFpa},
     QUILLO_CHOICE_FIXED, QUILLO_SIGNED_NEVER, NULL},
    {12, {0x4D, kNone}, QUILLO_CHOICE_FIXED, {0x20000, 0}, QUILLO_CHOICE_FIXED, {31, kNoFpa},
     QUILLO_CHOICE_FIXED, QUILLO_SIGNED_NEVER, "Metadata module"},
    {14, {0x42, kNone}, QUILLO_CHOICE_FIXED, {0x43, kNvmBankDuringTransition}, QUILLO_CHOICE_SIZE_NVM_BANK,
     {14, kNoFpa}, QUILLO_CHOICE_FIXED, QUILLO_SIGNED_ALWAYS, "NVM bank"},
    {16, {0x04, kNone}, QUILLO_CHOICE_FIXED, {kSmallModule, 0}, QUILLO_CHOICE_FIXED, {30, kNoFpa},
     QUILLO_CHOICE_FIXED, QUILLO_SIGNED_SECOND_GEN, NULL},
    {17, {0x54, kNone}, QUILLO_CHOICE_FIXED, {kSmallModule, 0}, QUILLO_CHOICE_FIXED, {30, kNoFpa},
     QUILLO_CHOICE_FIXED, QUILLO_SIGNED_SECOND_GEN, NULL},
    {18, {0x56, kNone}, QUILLO_CHOICE_FIXED, {kSmallModule, 0}, QUILLO_CHOICE_FIXED, {30, kNoFpa},
     QUILLO_CHOICE_FIXED, QUILLO_SIGNED_SECOND_GEN, NULL},
    {19, {0x57, kNone}, QUILLO_CHOICE_FIXED, {kSmallModule, 0}, QUILLO_CHOICE_FIXED, {30, kNoFpa},
     QUILLO_CHOICE_FIXED, QUILLO_SIGNED_SECOND_GEN, NULL},
    {20, {0x0B, kNone}, QUILLO_CHOICE_FIXED, {kEmpSizeFirstGen, kEmpSizeSecondGen}, QUILLO_CHOICE_SECOND_GEN,
     {29, kNoFpa}, QUILLO_CHOICE_FIXED, QUILLO_SIGNED_ALWAYS, "EMP Image"},
    {29, {0x40, kNone}, QUILLO_CHOICE_FIXED, {0x41, 0}, QUILLO_CHOICE_SIZE_WORD, {kNoFpa, kNoFpa},
     QUILLO_CHOICE_FIXED, QUILLO_SIGNED_NEVER, kFpaName},
    {30, {0x46, kNone}, QUILLO_CHOICE_FIXED, {0x47, 0}, QUILLO_CHOICE_SIZE_WORD, {kNoFpa, kNoFpa},
     QUILLO_CHOICE_FIXED, QUILLO_SIGNED_NEVER, kFpaName},
    {31, {0x44, kNone}, QUILLO_CHOICE_FIXED, {0x45, 0}, QUILLO_CHOICE_SIZE_WORD, {kNoFpa, kNoFpa},
     QUILLO_CHOICE_FIXED, QUILLO_SIGNED_NEVER, kFpaName},
    {32, {0x42, kNone}, QUILLO_CHOICE_FIXED, {0x43, 0}, QUILLO_CHOICE_SIZE_WORD, {kNoFpa, kNoFpa},
     QUILLO_CHOICE_FIXED, QUILLO_SIGNED_NEVER, kFpaName},
    {33, {0x50, kNone}, QUILLO_CHOICE_FIXED, {0x51, 0}, QUILLO_CHOICE_SIZE_WORD, {kNoFpa, kNoFpa},
     QUILLO_CHOICE_FIXED, QUILLO_SIGNED_NEVER, kFpaName},
    // Written through its own module byte in the write command rather than a pointer word.
    {36, {kNone, kNone}, QUILLO_CHOICE_FIXED, {kSmallModule, 0}, QUILLO_CHOICE_FIXED, {30, kNoFpa},
     QUILLO_CHOICE_FIXED, QUILLO_SIGNED_ALWAYS, "RO Update Module"},
};
// clang-format on
const u32 _HwaQuilloModuleMapRows = sizeof(_HwaQuilloModuleMap) / sizeof(_HwaQuilloModuleMap[0]);

// The search goes by the Module field because module numbers have gaps: module 5 sits at index 4,
// as there is no module 4. An unknown number gives NULL, which callers have to test before using
// the row.
const QUILLO_NVM_MODULE_POINTER_MAP* _HwaQuilloFindModuleRow(u32 module) {
    for (u32 i = 0; i < _HwaQuilloModuleMapRows; i++) {
        if (_HwaQuilloModuleMap[i].Module == module) {
            return &_HwaQuilloModuleMap[i];
        }
    }
    return NULL;
}

namespace {

u32 MacType(HWA_ADAPTER_HANDLE handle) {
    return (u32)HwaGetMacType(handle);
}
bool FirstGeneration(HWA_ADAPTER_HANDLE handle) {
    return MacType(handle) == HWA_QUILLO_MAC_G1;
}
// Tested apart from FirstGeneration because a MAC type may be neither of the two. "Not first" must
// therefore not be read as "second" when a new case is added.
bool SecondGeneration(HWA_ADAPTER_HANDLE handle) {
    return MacType(handle) == HWA_QUILLO_MAC_G2;
}
bool DeviceIs(HWA_ADAPTER_HANDLE handle, u16 id) {
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    return adapter != NULL && adapter->DeviceId == id;
}
// Without an adapter interface no transition counts as running, so the layout then follows the
// control word alone.
bool TransitionRunning(HWA_ADAPTER_HANDLE handle) {
    const HWA_QUILLO_ADAPTER_INTERFACE* iface = _HwaQuilloInterfaceOf(handle);
    return iface != NULL && iface->NvmTransitionInProgress != 0;
}
// Packs the version the admin queue structure holds as major << 16 | minor, so 4.22 becomes
// 0x40016. A handle without a head gives 0, which is below every firmware threshold used here.
u32 RunningFirmwareVersion(HWA_ADAPTER_HANDLE handle) {
    const HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    return head != NULL ? (u32)head->hw.aq.fw_maj_ver << 16 | head->hw.aq.fw_min_ver : 0;
}

// Reads a little-endian word byte by byte, so neither the alignment of the offset nor the host's
// byte order matters. It checks no bounds: the caller must have shown that byteOffset + 1 lies
// inside the image.
u16 ImageWord(const u8* image, u32 byteOffset) {
    return (u16)(image[byteOffset] | image[byteOffset + 1] << 8);
}
bool BankValid(u16 firstWord) {
    return (firstWord & QUILLO_NVM_BANK_VALID_MASK) == QUILLO_NVM_BANK_VALID;
}
// Has to be asked before PointerToOffset, which would turn the "no module" values into ordinary
// looking offsets.
bool NoModule(u16 pointer) {
    return _HwaQuilloIsNoModulePointer(pointer) != FALSE;
}
u32 PointerToOffset(u16 pointer) {
    return _HwaQuilloModulePointerToOffset(pointer);
}

// The image's valid basic bank. Both bank words are read only when the image holds them; bank 0 wins when
// both are valid. The whole bank must lie inside the image, as everything read from it later does.
HWA_STATUS LocateImageBank(const u8* image, u32 length, u32* bank) {
    // A length below the minimum is refused before either bank word is read, since ImageWord does
    // no checking of its own.
    if (image == NULL || length < QUILLO_NVM_IMAGE_MIN_BYTES) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Image too short for the SR basic banks. Status: %x\n",
                            HWA_FLASH_IMAGE_BAD);
        return HWA_FLASH_IMAGE_BAD;
    }
    if (BankValid(ImageWord(image, QUILLO_NVM_BANK0_OFFSET))) {
        *bank = QUILLO_NVM_BANK0_OFFSET;
    } else if (BankValid(ImageWord(image, QUILLO_NVM_BANK1_OFFSET))) {
        *bank = QUILLO_NVM_BANK1_OFFSET;
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Both SR basic banks are invalid. Status: %x\n",
                            HWA_FLASH_IMAGE_BAD);
        return HWA_FLASH_IMAGE_BAD;
    }
    // The sum is formed in 64 bits so that it cannot wrap. LocateImageModule relies on this test:
    // it reads the control and pointer words of the bank without checking each one against the
    // length.
    if ((u64)*bank + QUILLO_NVM_BANK_BYTES > length) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Module offset exceeds buffer size. Status: %x\n",
                            HWA_FLASH_IMAGE_BAD);
        return HWA_FLASH_IMAGE_BAD;
    }
    return HWA_SUCCESS;
}

// The image's valid bank for reading single SR words: an image may be a shadow RAM alone (bank 0, perhaps
// shorter than a bank), so only the bank words the image holds are looked at; each word read later is
// bounded by the image on its own (ImageSrWord).
HWA_STATUS LocateImageWords(const u8* image, u32 length, u32* bank) {
    // Two bytes are enough to judge bank 0 here, unlike in LocateImageBank. The offset returned
    // promises only that the bank's first word is present, so later reads need their own bound.
    if (image != NULL && length >= 2 && BankValid(ImageWord(image, QUILLO_NVM_BANK0_OFFSET))) {
        *bank = QUILLO_NVM_BANK0_OFFSET;
        return HWA_SUCCESS;
    }
    // Reached when bank 0 is absent or not valid. Only an image that reaches the minimum length is
    // looked at for bank 1; a shorter one ends in the error below.
    if (image != NULL && length >= QUILLO_NVM_IMAGE_MIN_BYTES &&
        BankValid(ImageWord(image, QUILLO_NVM_BANK1_OFFSET))) {
        *bank = QUILLO_NVM_BANK1_OFFSET;
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Both SR basic banks are invalid. Status: %x\n",
                        HWA_FLASH_IMAGE_BAD);
    return HWA_FLASH_IMAGE_BAD;
}

// SR word `word` of the image's valid bank, inside the bank and inside the image.
HWA_STATUS ImageSrWord(const u8* image, u32 length, u32 word, u16* value) {
    u32 bank = 0;
    const HWA_STATUS status = LocateImageWords(image, length, &bank);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The word number comes from the caller unchecked, hence the 64-bit arithmetic: word
    // 0x80000000 doubled in 32 bits would wrap to 0 and pass both tests below as word 0.
    const u64 byte = (u64)bank + 2 * (u64)word;
    if ((u64)word * 2 + 2 > QUILLO_NVM_BANK_BYTES || byte + 2 > length) {
        return HWA_FLASH_IMAGE_BAD;
    }
    *value = ImageWord(image, (u32)byte);
    return HWA_SUCCESS;
}

// Which column of a row's pointer or FPA applies; a failed read behind the choice is returned.
HWA_STATUS Choose(HWA_ADAPTER_HANDLE handle, u8 choice, u32* column) {
    *column = 0;
    // Stays FALSE for the fixed choice and for any choice not listed, so these take column 0. The
    // size choices that need more than a column are handled in _HwaQuilloGetFlashModuleSize and do
    // not come here.
    BOOLEAN second = FALSE;
    HWA_STATUS status = HWA_SUCCESS;
    switch (choice) {
    case QUILLO_CHOICE_FLAT_VIEW:
        status = _HwaQuilloIsFlatView(handle, &second);
        break;
    case QUILLO_CHOICE_SECOND_GEN:
        second = SecondGeneration(handle) ? TRUE : FALSE;
        break;
    case QUILLO_CHOICE_BCM_PHY:
        second = DeviceIs(handle, QUILLO_DEV_ID_BCM_PHY) ? TRUE : FALSE;
        break;
    case QUILLO_CHOICE_NEW_MAP:
        status = _HwaQuilloIsNewModuleMap(handle, &second);
        break;
    default:
        break;
    }
    // Column 1 is taken only after a successful read. On failure the column is still 0, which is
    // no answer, so callers must check the status before indexing the row.
    if (status == HWA_SUCCESS && second) {
        *column = 1;
    }
    return status;
}

// Size words count in the same unit as flagged module pointers, not in bytes. When the read fails,
// the caller's size stays as it was.
HWA_STATUS SizeWordBytes(HWA_ADAPTER_HANDLE handle, u32 word, u32* size) {
    u16 value = 0;
    const HWA_STATUS status = HwaReadEeprom16(handle, word, &value);
    if (status == HWA_SUCCESS) {
        *size = (u32)value * QUILLO_MODULE_POINTER_UNIT;
    }
    return status;
}

// The device's map version, or the failure of its read.
HWA_STATUS MapVersion(HWA_ADAPTER_HANDLE handle, u16* version) {
    return _HwaQuilloGetNvmMapVersion(handle, version, NULL, NULL, 0);
}

// The structured view's module set.
BOOLEAN StructuredModuleSupported(HWA_ADAPTER_HANDLE handle, u32 module) {
    // The cases without a condition are answered without touching the device. Module 14 is not in
    // this set and falls to the default; _HwaQuilloIsFlashModuleSupported admits the NVM bank in
    // the flat view instead.
    switch (module) {
    case 0:
    case 3:
    case 5:
    case 6:
    case 7:
    case 20:
    case 29:
    case 30:
    case 31:
    case 32:
        return TRUE;
    case 1:
    case 2:
        return FirstGeneration(handle) ? TRUE : FALSE;
    case 8:
    case 10:
        return SecondGeneration(handle) ? TRUE : FALSE;
    case 9:
        return DeviceIs(handle, QUILLO_DEV_ID_YONN_PHY_A) || DeviceIs(handle, QUILLO_DEV_ID_YONN_PHY_B) ||
                       DeviceIs(handle, QUILLO_DEV_ID_BCM_PHY)
                   ? TRUE
                   : FALSE;
    // The status can be dropped because _HwaQuilloIsNewModuleMap clears its result before any
    // read: a failed map version read leaves FALSE, and the module counts as unsupported. The
    // first generation gets TRUE without a read.
    case 11: {
        BOOLEAN newMap = FALSE;
        (void)_HwaQuilloIsNewModuleMap(handle, &newMap);
        return newMap;
    }
    case 12: {
        u32 version = 0;
        if (_HwaQuilloGetLoopbackFirmwareVersion(handle, &version) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Can't read flash module.\n");
            return FALSE;
        }
        // The two numbers can differ on a structured NVM, where one is the running firmware and
        // the other is read from the flash. On a flat NVM both come from the running firmware.
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "FW version from: structure: %X, flash: %X.\n",
                            RunningFirmwareVersion(handle), version);
        // The second generation is admitted whatever its version, though the version read above
        // must still have succeeded. Other controllers need 4.22: 0x40015 (4.21) is refused,
        // 0x50000 (5.0) passes.
        if (SecondGeneration(handle) || version >= kMetadataFirmware) {
            return TRUE;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                            "WARNING: FW do not support ANVM images skipping Metadata module update.\n");
        return FALSE;
    }
    case 16:
    case 17:
    case 18:
    case 19: {
        u16 version = 0;
        // The generation is tested first, so other controllers do not read the map version at all.
        // A failed read counts as unsupported rather than being reported.
        return SecondGeneration(handle) && MapVersion(handle, &version) == HWA_SUCCESS &&
                       version >= kSecondGenExtraModulesMapVersion
                   ? TRUE
                   : FALSE;
    }
    case 33:
        return DeviceIs(handle, QUILLO_DEV_ID_BCM_PHY) ? TRUE : FALSE;
    case 36: {
        // Settled before the version is fetched, which spares the other controllers a flash read
        // whose result could not change the answer.
        if (!FirstGeneration(handle)) {
            return FALSE;
        }
        u32 version = 0;
        if (_HwaQuilloGetLoopbackFirmwareVersion(handle, &version) != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Can't read flash module.\n");
            return FALSE;
        }
        return version >= kRoUpdateFirmware ? TRUE : FALSE;
    }
    default:
        return FALSE;
    }
}

// Where a module lies in an image: its byte offset and size, the whole module inside the image.
HWA_STATUS LocateImageModule(HWA_ADAPTER_HANDLE handle, u32 module, const u8* image, u32 length, u32* offset,
                             u32* size) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloGetModuleFromComboImage");
    // Support is judged by the device's present state, not by the image, so an image may hold a
    // module that is refused here.
    if (!_HwaQuilloIsFlashModuleSupported(handle, module)) {
        return HWA_PARAMETER_INVALID;
    }
    // This module's table row has no pointer word, so the lookup below would fail with a plain
    // parameter error. Answering here lets the caller tell "cannot be read from an image" from a
    // bad argument.
    if (module == QUILLO_MODULE_RO_UPDATE) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                            "Error: Read of RO Update Module from combo image not supported\n");
        return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
    }
    u32 bank = 0;
    HWA_STATUS status = LocateImageBank(image, length, &bank);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u32 moduleSize = 0;
    // The shadow RAM has no pointer to follow: it is the valid bank itself. LocateImageBank has
    // already shown that the whole bank lies inside the image, so no further bound is needed.
    if (module == QUILLO_MODULE_SHADOW_RAM) {
        status = _HwaQuilloGetFlashModuleSize(handle, module, &moduleSize);
        if (status == HWA_SUCCESS) {
            *offset = bank;
            *size = moduleSize;
        }
        return status;
    }
    const u16 control = ImageWord(image, bank + 2 * QUILLO_SR_CONTROL_WORD);
    // For the NVM bank, this control word bit says that the copy in use is the second one, which
    // lies directly behind the first. The shift is applied further down, once the module size is
    // known.
    bool secondCopy = module == QUILLO_MODULE_NVM_BANK && (control & QUILLO_SR_CONTROL_SECOND_COPY) != 0;

    u8 pointerWord = 0;
    // The device decides which SR word holds the pointer, by its map and its flat view, while the
    // pointer itself is then taken from the image.
    status = _HwaQuilloGetFlashModulePointerOffset(handle, module, &pointerWord);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const u16 pointer = ImageWord(image, bank + 2 * (u32)pointerWord);
    // Must come before the conversion to an offset, and gives a code of its own so that an absent
    // module differs from a damaged image.
    if (NoModule(pointer)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Invalid module pointer. Status: %x\n",
                            HWA_FLASH_INDEX_BAD);
        return HWA_FLASH_INDEX_BAD;
    }
    if (module == QUILLO_MODULE_FLAT_IMAGE) {
        BOOLEAN flat = FALSE;
        status = _HwaQuilloIsFlatNvm(handle, &flat, image, length);
        if (status != HWA_SUCCESS) {
            return status;
        }
        // Here flat is the image's own state. The pointers can differ only when the flat view's
        // word 0x44 was chosen above; if the structured word was chosen, pointer is compared with
        // itself and the first copy stays.
        if (flat && ImageWord(image, bank + 2 * QUILLO_SR_MODULE7_STRUCTURED_PTR) != pointer) {
            secondCopy = true;
        }
    }
    // Kept in 64 bits so that adding the module size once for the second copy and once more for
    // the end test cannot wrap past the length.
    u64 start = PointerToOffset(pointer);
    if (start >= length) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Module offset exceeds buffer size. Status: %x\n",
                            HWA_PARAMETER_INVALID);
        return HWA_PARAMETER_INVALID;
    }
    // The size comes from the table or from the device's SR, not from the image's size words;
    // _HwaQuilloGetFlashModuleSizeFromBuffer is the one that reads those.
    status = _HwaQuilloGetFlashModuleSize(handle, module, &moduleSize);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // With a pointer to byte 0x10000 and a size of 0x20000, the second copy starts at 0x30000 and
    // has to end by 0x50000, which the next test checks.
    if (secondCopy) {
        start += moduleSize;
    }
    // The module is read whole by every caller: it must end inside the image, not only begin there.
    if (start + moduleSize > length) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Module offset exceeds buffer size. Status: %x\n",
                            HWA_FLASH_IMAGE_BAD);
        return HWA_FLASH_IMAGE_BAD;
    }
    *offset = (u32)start;
    *size = moduleSize;
    return HWA_SUCCESS;
}

} // namespace

// ---- an image's shadow RAM --------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloGetImageBankOffset(const u8* image, u32 length, u32* bank) {
    // Only the output is checked here; a NULL or short image is left to LocateImageBank, which
    // reports HWA_FLASH_IMAGE_BAD instead of a parameter error.
    if (bank == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return LocateImageBank(image, length, bank);
}

// Works on a shadow RAM alone as well as on a full image, since the bank is located by its words
// and not by its full extent. The value is written only on success.
HWA_STATUS _HwaQuilloReadImageSrWord(const u8* image, u32 length, u32 word, u16* value) {
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    return ImageSrWord(image, length, word, value);
}

// A pointer has two forms. With the flag bit, the remaining bits count module units; without it,
// the value counts 16-bit words, so 0x1234 becomes byte 0x2468. Values meaning "no module" must be
// sorted out beforehand.
u32 _HwaQuilloModulePointerToOffset(u16 pointer) {
    return (pointer & QUILLO_MODULE_POINTER_4K) != 0
               ? (u32)(pointer & QUILLO_MODULE_POINTER_VALUE) * QUILLO_MODULE_POINTER_UNIT
               : (u32)pointer * 2;
}

// There is one "none" value for each pointer form, and both have to be tested: either one would
// otherwise convert to an offset.
BOOLEAN _HwaQuilloIsNoModulePointer(u16 pointer) {
    return pointer == QUILLO_MODULE_POINTER_NONE || pointer == QUILLO_MODULE_POINTER_NONE_4K ? TRUE : FALSE;
}

// ---- supporting operations --------------------------------------------------------------------------------

HWA_STATUS _HwaQuilloIsFlatNvm(HWA_ADAPTER_HANDLE handle, BOOLEAN* flat, const u8* image, u32 length) {
    if (flat == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *flat = FALSE;
    // The first generation counts as structured whatever its control word holds, so neither the
    // image nor the device is read for it.
    if (FirstGeneration(handle)) {
        return HWA_SUCCESS;
    }
    u16 control = 0;
    // An image, when given, fully replaces the device as the source. Its failure is returned and
    // the device is not asked instead, so the answer never mixes the two.
    if (image != NULL) {
        const HWA_STATUS status = ImageSrWord(image, length, QUILLO_SR_CONTROL_WORD, &control);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Both SR basic banks are invalid.\n");
            return status;
        }
    } else {
        const HWA_STATUS status = HwaReadEeprom16(handle, QUILLO_SR_CONTROL_WORD, &control);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Error: Can't read NVM control word from device.\n");
            return status;
        }
    }
    *flat = (control & QUILLO_SR_CONTROL_FLAT) != 0 ? TRUE : FALSE;
    return HWA_SUCCESS;
}

// The view is flat when exactly one of the two holds: the NVM is flat, or a transition is running.
// A flat NVM in transition is therefore laid out as structured. Module 7 follows this view: it
// takes pointer word 0x44 and FPA 7 when flat, else the structured word and FPA 29.
HWA_STATUS _HwaQuilloIsFlatView(HWA_ADAPTER_HANDLE handle, BOOLEAN* flatView) {
    BOOLEAN flat = FALSE;
    const HWA_STATUS status = _HwaQuilloIsFlatNvm(handle, &flat, NULL, 0);
    if (status != HWA_SUCCESS) {
        return status;
    }
    *flatView = (flat != FALSE) != TransitionRunning(handle) ? TRUE : FALSE;
    return HWA_SUCCESS;
}

// The map decides what some SR words mean: word 0x3D points to module 10 in the old map and to
// module 11 in the new one, where module 10 moves to word 0x53.
HWA_STATUS _HwaQuilloIsNewModuleMap(HWA_ADAPTER_HANDLE handle, BOOLEAN* newMap) {
    *newMap = FALSE;
    if (FirstGeneration(handle)) {
        *newMap = TRUE;
        return HWA_SUCCESS;
    }
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    // Anything but a second-generation controller of revision 0 or 1 keeps the old map, without a
    // read of the map version.
    if (!SecondGeneration(handle) || adapter == NULL || adapter->RevisionId > 1) {
        return HWA_SUCCESS;
    }
    u16 version = 0;
    const HWA_STATUS status = MapVersion(handle, &version);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const u16 threshold = adapter->RevisionId == 0 ? kNewMapRevision0 : kNewMapRevision1;
    *newMap = version >= threshold ? TRUE : FALSE;
    return HWA_SUCCESS;
}

// The flash holds the minor number in the upper half, the reverse of the form compared in this
// code: 0x00160004 becomes 0x00040016, that is 4.22.
u32 _HwaQuilloSwapVersionHalves(u32 stored) {
    return stored << 16 | stored >> 16;
}

// Support of modules 12 and 36 is decided through this function. The EMP image read below must
// therefore not depend on whether either of them is supported, or the calls would go round without
// end.
HWA_STATUS _HwaQuilloGetLoopbackFirmwareVersion(HWA_ADAPTER_HANDLE handle, u32* version) {
    if (version == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    BOOLEAN flat = FALSE;
    HWA_STATUS status = _HwaQuilloIsFlatNvm(handle, &flat, NULL, 0);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // A flat NVM is answered with the running firmware's version, without reading the EMP image
    // module.
    if (flat) {
        *version = RunningFirmwareVersion(handle);
        return HWA_SUCCESS;
    }
    u8 bytes[4] = {0, 0, 0, 0};
    status = HwaReadFlashModule(handle, QUILLO_MODULE_EMP_IMAGE, QUILLO_EMP_FIRMWARE_VERSION_OFFSET, bytes,
                                sizeof(bytes));
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Can't read flash module.\n");
        return status;
    }
    // Assembled least significant byte first, whatever the host's byte order: bytes 04 00 16 00
    // give 0x00160004, which the swap turns into 0x00040016.
    const u32 stored = (u32)bytes[0] | (u32)bytes[1] << 8 | (u32)bytes[2] << 16 | (u32)bytes[3] << 24;
    *version = _HwaQuilloSwapVersionHalves(stored);
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "FW version from flash: 0x%X.\n", *version);
    return HWA_SUCCESS;
}

// Success does not mean that a value was written: for a supported module without an FPA, such as
// the shadow RAM, *fpa stays as it was. Callers should set it beforehand to a value they can
// recognize.
HWA_STATUS _HwaQuilloGetFlashModuleFpa(HWA_ADAPTER_HANDLE handle, u32 module, u32* fpa) {
    if (fpa == NULL || !_HwaQuilloIsFlashModuleSupported(handle, module)) {
        return HWA_PARAMETER_INVALID;
    }
    const QUILLO_NVM_MODULE_POINTER_MAP* row = _HwaQuilloFindModuleRow(module);
    if (row == NULL) {
        return HWA_SUCCESS;
    }
    u32 column = 0;
    const HWA_STATUS status = Choose(handle, row->FpaChoice, &column);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (row->Fpa[column] != kNoFpa) {
        *fpa = row->Fpa[column];
    }
    return HWA_SUCCESS;
}

BOOLEAN _HwaQuilloIsFlashModulePointer(HWA_ADAPTER_HANDLE handle, u32 firmwareVersion, u32 word) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_EEPROM, "Entering %s.\n",
                        "_HwaQuilloIsFlashModulePointer");
    const bool secondGeneration = SecondGeneration(handle);
    // This block must come before the general list, which also holds 0x4D and 0x44 and would
    // accept them for any firmware. Outside the second generation they count only above 4.22:
    // 0x40016 gives FALSE, 0x40017 gives TRUE. The second generation skips the block, so word 0x03
    // is no pointer there.
    if (!secondGeneration) {
        for (u16 versioned : kVersionedPointerWords) {
            if (word == versioned) {
                return firmwareVersion > kPointerListFirmware ? TRUE : FALSE;
            }
        }
        if (word == kFirstGenPointerWord) {
            return TRUE;
        }
    }
    for (u16 pointer : kModulePointerWords) {
        if (word == pointer) {
            return TRUE;
        }
    }
    return FALSE;
}

// ---- the layout operations of the table ------------------------------------------------------------------

BOOLEAN _HwaQuilloIsFlashModuleSupported(HWA_ADAPTER_HANDLE handle, u32 module) {
    // Answered before any read, so the shadow RAM stays reachable even when the control word
    // cannot be read.
    if (module == QUILLO_MODULE_SHADOW_RAM) {
        return TRUE;
    }
    BOOLEAN flat = FALSE;
    if (_HwaQuilloIsFlatNvm(handle, &flat, NULL, 0) != HWA_SUCCESS) {
        flat = FALSE; // an unreadable control word counts as structured
    }
    const bool transition = TransitionRunning(handle);
    // Equal values mean the structured view: a structured NVM at rest, or a flat one in
    // transition. What passes on is a flat NVM at rest or a structured one in transition, and only
    // the second of these also admits the EMP image and its FPA below.
    if ((flat != FALSE) == transition) {
        return StructuredModuleSupported(handle, module);
    }
    if (module == QUILLO_MODULE_FLAT_IMAGE || module == QUILLO_MODULE_NVM_BANK) {
        return TRUE;
    }
    // Structured with a transition to flat running: the EMP image and its FPA take the transition firmware.
    return !flat && (module == QUILLO_MODULE_EMP_IMAGE || module == QUILLO_MODULE_FPA_EMP) ? TRUE : FALSE;
}

BOOLEAN _HwaQuilloIsFlashModuleSigned(HWA_ADAPTER_HANDLE handle, u32 module) {
    // An unsupported module is reported as unsigned, so FALSE alone does not prove that the module
    // exists on this adapter.
    if (!HwaIsFlashModuleSupported(handle, module)) {
        return FALSE;
    }
    const QUILLO_NVM_MODULE_POINTER_MAP* row = _HwaQuilloFindModuleRow(module);
    if (row == NULL) {
        return FALSE;
    }
    switch (row->Signed) {
    case QUILLO_SIGNED_ALWAYS:
        return TRUE;
    case QUILLO_SIGNED_FIRST_GEN:
        return FirstGeneration(handle) ? TRUE : FALSE;
    case QUILLO_SIGNED_SECOND_GEN:
        return SecondGeneration(handle) ? TRUE : FALSE;
    default:
        return FALSE;
    }
}

// The result is an SR word number, not a byte offset: a reader of an image has to double it and
// add the bank's start.
HWA_STATUS _HwaQuilloGetFlashModulePointerOffset(HWA_ADAPTER_HANDLE handle, u32 module, u8* pointerWord) {
    if (pointerWord == NULL || !_HwaQuilloIsFlashModuleSupported(handle, module)) {
        return HWA_PARAMETER_INVALID;
    }
    const QUILLO_NVM_MODULE_POINTER_MAP* row = _HwaQuilloFindModuleRow(module);
    if (row == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 column = 0;
    const HWA_STATUS status = Choose(handle, row->PointerChoice, &column);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // This catches rows without any pointer word, such as modules 0 and 36, as well as a single
    // empty column, such as module 11 under the old map.
    if (row->PointerWord[column] == kNone) {
        return HWA_PARAMETER_INVALID;
    }
    *pointerWord = row->PointerWord[column];
    return HWA_SUCCESS;
}

// Unlike the pointer and FPA lookups, this one does not ask whether the adapter supports the
// module: a table row is enough, so a size is no sign of support.
HWA_STATUS _HwaQuilloGetFlashModuleSize(HWA_ADAPTER_HANDLE handle, u32 module, u32* size) {
    const QUILLO_NVM_MODULE_POINTER_MAP* row = _HwaQuilloFindModuleRow(module);
    if (size == NULL || row == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    switch (row->SizeChoice) {
    case QUILLO_CHOICE_SIZE_WORD:
        return SizeWordBytes(handle, row->Size[0], size);
    case QUILLO_CHOICE_SIZE_FLAT_IMAGE: {
        BOOLEAN flat = FALSE;
        const HWA_STATUS status = _HwaQuilloIsFlatNvm(handle, &flat, NULL, 0);
        if (status != HWA_SUCCESS) {
            return status;
        }
        const bool transition = TransitionRunning(handle);
        // Three outcomes: a flat NVM at rest reads size word 0x45, a structured one in transition
        // takes the fixed 0x96000 bytes, and the two remaining states, the structured view, use
        // the size of the option ROM module.
        if (flat && !transition) {
            return SizeWordBytes(handle, row->Size[0], size);
        }
        if (!flat && transition) {
            *size = row->Size[1];
            return HWA_SUCCESS;
        }
        return _HwaQuilloGetFlashModuleSize(handle, QUILLO_MODULE_OPTION_ROM, size);
    }
    case QUILLO_CHOICE_SIZE_NVM_BANK: {
        // The control word is read only while a transition runs. A structured NVM then takes the
        // fixed 0x1F9000 bytes; in the other states the size comes from SR word 0x43.
        if (TransitionRunning(handle)) {
            BOOLEAN flat = FALSE;
            const HWA_STATUS status = _HwaQuilloIsFlatNvm(handle, &flat, NULL, 0);
            if (status != HWA_SUCCESS) {
                return status;
            }
            if (!flat) {
                *size = row->Size[1];
                return HWA_SUCCESS;
            }
        }
        return SizeWordBytes(handle, row->Size[0], size);
    }
    default: {
        u32 column = 0;
        const HWA_STATUS status = Choose(handle, row->SizeChoice, &column);
        if (status != HWA_SUCCESS) {
            return status;
        }
        // A zero marks an unused column, so it is reported as an error instead of being passed on
        // as an empty module.
        if (row->Size[column] == 0) {
            return HWA_PARAMETER_INVALID;
        }
        *size = row->Size[column];
        return HWA_SUCCESS;
    }
    }
}

HWA_STATUS _HwaQuilloGetFlashModuleSizeFromBuffer(HWA_ADAPTER_HANDLE handle, u32 module, u8* image,
                                                  u32 length, u32* size) {
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    const QUILLO_NVM_MODULE_POINTER_MAP* row = _HwaQuilloFindModuleRow(module);
    // Only sizes held in an SR word can come from the image. The NVM bank is named separately
    // because its row has a size choice of its own; here its size word is used even during a
    // transition. The remaining modules get the device's answer.
    const bool fromImage =
        row != NULL && (module == QUILLO_MODULE_NVM_BANK || row->SizeChoice == QUILLO_CHOICE_SIZE_WORD);
    if (!fromImage) {
        return _HwaQuilloGetFlashModuleSize(handle, module, size);
    }
    // The size word of the image's valid bank: the bank an update would make the running one. The image
    // may be a shadow RAM alone; a size word it does not hold is a bad offset (1).
    u32 bank = 0;
    const HWA_STATUS status = LocateImageWords(image, length, &bank);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // In these rows the first size column is an SR word number: for module 30 it is 0x47, so the
    // word lies 0x8E bytes into the bank.
    const u32 byte = bank + 2 * row->Size[0];
    if ((u64)byte + 2 > length) {
        return HWA_PARAMETER_INVALID;
    }
    *size = (u32)ImageWord(image, byte) * QUILLO_MODULE_POINTER_UNIT;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloGetFlashModuleOffset(HWA_ADAPTER_HANDLE handle, u32 module, u32* offset) {
    if (offset == NULL || !_HwaQuilloIsFlashModuleSupported(handle, module)) {
        return HWA_PARAMETER_INVALID;
    }
    // No pointer leads to the shadow RAM, so its place is found by testing both banks in the
    // flash. Both words are read before either is judged: a failed read of the second is returned
    // even if the first bank is valid.
    if (module == QUILLO_MODULE_SHADOW_RAM) {
        u16 first[2] = {0, 0};
        HWA_STATUS status = HwaReadFlash16(handle, QUILLO_NVM_BANK0_OFFSET, &first[0]);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: ERROR - failed to read first basic bank control word\n",
                                "_HwaQuilloGetFlashModuleOffset");
            return status;
        }
        status = HwaReadFlash16(handle, QUILLO_NVM_BANK1_OFFSET, &first[1]);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                                "%s: ERROR - failed to read second basic bank control word\n",
                                "_HwaQuilloGetFlashModuleOffset");
            return status;
        }
        if (BankValid(first[0])) {
            *offset = QUILLO_NVM_BANK0_OFFSET;
        } else if (BankValid(first[1])) {
            *offset = QUILLO_NVM_BANK1_OFFSET;
        } else {
            // An offset made up here would send a caller's reads or erases to flash that holds no SR.
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "%s: ERROR - both basic banks are invalid\n",
                                "_HwaQuilloGetFlashModuleOffset");
            return HWA_FLASH_IMAGE_BAD;
        }
        return HWA_SUCCESS;
    }
    u8 pointerWord = 0;
    HWA_STATUS status = _HwaQuilloGetFlashModulePointerOffset(handle, module, &pointerWord);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u16 pointer = 0;
    // The pointer is read from the device's SR, whereas LocateImageModule takes it from the image;
    // the choice of the pointer word is shared by both.
    status = HwaReadEeprom16(handle, pointerWord, &pointer);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (NoModule(pointer)) {
        return HWA_FLASH_INDEX_BAD;
    }
    *offset = PointerToOffset(pointer);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaQuilloGetModuleFromComboImage(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length,
                                             u8** moduleData, u32* moduleSize) {
    // On success the result points into the caller's own image and nothing is copied, so it is
    // valid only as long as that buffer is. On failure both outputs keep their old values.
    if (image == NULL || moduleData == NULL || moduleSize == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 offset = 0;
    u32 size = 0;
    const HWA_STATUS status = LocateImageModule(handle, module, image, length, &offset, &size);
    if (status == HWA_SUCCESS) {
        *moduleData = image + offset;
        *moduleSize = size;
    }
    return status;
}
