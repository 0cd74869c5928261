// Image validation, the adaptive-NVM probe and the EMP pre-update (quillo_flash_validate.h).
#include "quillo_flash_validate.h"

#include <cstring>

#include "device_api.h"
#include "hwadebug.h"
#include "hwastatus.h"
#include "quillo_eeprom.h"
#include "quillo_flash_layout.h"
#include "quillo_i.h"
#include "shared/quillo_devids.h"

namespace {

// FPA modules whose size words the check compares (modules 31 and 32 are left out: their sizes follow the
// adaptive-NVM and bank layout an update may change).
constexpr u32 kComparedFpas[] = {QUILLO_MODULE_FPA_EMP, QUILLO_MODULE_FPA_SMALL, QUILLO_MODULE_FPA_PHY};
// Everything the pre-update reads from the image's FPA of module 20 lies below this byte.
constexpr u32 kEmpFieldsEnd = QUILLO_EMP_FIRMWARE_VERSION_OFFSET + 4;
// The single size test in _HwaQuilloPreUpdateEmpImage compares the FPA's length with kEmpFieldsEnd
// alone. This assertion makes that test enough for the device id and the module id too, since both
// end at or below QUILLO_MODULE_HEADER_DEVICE_ID + 2. If the version offset ever moved below the
// header, the build would stop here instead of reading past a short module.
static_assert(kEmpFieldsEnd > QUILLO_MODULE_HEADER_DEVICE_ID + 2, "the version lies after the header");

// Builds the value byte by byte, so neither the alignment of `p` nor the host's byte order
// matters: bytes 34 12 give 0x1234. It knows no bounds; the caller must have made sure that two
// bytes are there.
u16 Get16(const u8* p) {
    return (u16)(p[0] | p[1] << 8);
}
// The low half comes first: 78 56 34 12 gives 0x12345678. The upper half is widened to u32 before
// the shift, because a u16 would be promoted to a signed int and a set top bit would land in its
// sign.
u32 Get32(const u8* p) {
    return (u32)Get16(p) | (u32)Get16(p + 2) << 16;
}

// The checks read through `data` and release nothing. `size` is the length they must bound their
// offsets by, not the `length` of the whole image.
HWA_STATUS Locate(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length, u8** data, u32* size) {
    return _HwaQuilloGetModuleFromComboImage(handle, module, image, length, data, size);
}

// Check 0x02: the FPA size words of the image's SR against the device's.
HWA_STATUS CheckFpaSizes(HWA_ADAPTER_HANDLE handle, u8* image, u32 length) {
    u8* sr = NULL;
    u32 srBytes = 0;
    // Located once for all compared modules and before any of them is looked at, so an image
    // without this bank fails the check even on a device that supports none of the three.
    HWA_STATUS status = Locate(handle, QUILLO_MODULE_SHADOW_RAM, image, length, &sr, &srBytes);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR 0x%X: Cannot get module %d from image\n", status, 0);
        return status;
    }
    for (u32 module : kComparedFpas) {
        // A module the device does not have is passed over, whatever size the image states for it.
        if (!HwaIsFlashModuleSupported(handle, module)) {
            continue;
        }
        u8 pointerWord = 0;
        status = _HwaQuilloGetFlashModulePointerOffset(handle, module, &pointerWord);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR 0x%X: Cannot get FPA module %d pointer offset\n",
                                status, (int)module);
            return status;
        }
        // The size word directly follows the pointer word. Both are word numbers, so the image's
        // copy sits at twice that byte: pointer word 0x40 gives size word 0x41 and bytes 0x82 and
        // 0x83 of the bank. The pointer word is widened before the addition, so 0xFF leads to
        // 0x100 and does not wrap to 0.
        const u32 sizeWord = (u32)pointerWord + 1;
        u16 deviceSize = 0;
        status = HwaReadEeprom16(handle, sizeWord, &deviceSize);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR 0x%X: Cannot get FPA module %d size\n", status,
                                (int)module);
            return status;
        }
        // The bank is 64 KB, so every pointer word's neighbour lies inside it.
        if (Get16(sr + 2 * sizeWord) != deviceSize) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR 0x%X: FPA Module %d size mismatch\n",
                                HWA_FLASH_IMAGE_BAD, (int)module);
            return HWA_FLASH_IMAGE_BAD;
        }
    }
    return HWA_SUCCESS;
}

// One header field: the device's read from its module, compared with the image's at the same place.
struct HeaderField {
    u32 Check;
    // Counted from the start of the header, not of the module; CompareField adds the header's own
    // place for the flash read.
    u32 Offset;
    // At most QUILLO_MODULE_HEADER_KEY_BYTES, the size of the buffer CompareField reads the
    // device's bytes into. A longer field needs that buffer enlarged first.
    u32 Bytes;
    // Used as a format string with exactly two arguments, the status and then the module number;
    // the conversions in both texts must keep that order.
    const char* ReadError;
    const char* Mismatch;
};
// Compared here with all 32 bits, unlike in _HwaQuilloCheckEmpImageIdentity, which masks the top
// two bits off before it compares.
constexpr HeaderField kModuleId = {QUILLO_VALIDATE_MODULE_ID, QUILLO_MODULE_HEADER_MODULE_ID, 4,
                                   "ERROR 0x%X: Could not read LAD ModuleID for module %d\n",
                                   "ERROR 0x%X: LAD ModuleID for module %d do not match\n"};
// This is the size stated inside the header, compared between flash and image. It is not the
// length that Locate found for the image's module.
constexpr HeaderField kModuleSize = {QUILLO_VALIDATE_MODULE_SIZE, QUILLO_MODULE_HEADER_SIZE, 4,
                                     "ERROR 0x%X: Could not read Module Size for module %d\n",
                                     "ERROR 0x%X: Module Size for module %d do not match\n"};
// Its two messages also serve CheckAgainstIncompleteHeader and _HwaQuilloCheckEmpImageDevice,
// which do their own comparison.
constexpr HeaderField kDeviceId = {QUILLO_VALIDATE_DEVICE_ID, QUILLO_MODULE_HEADER_DEVICE_ID, 2,
                                   "ERROR 0x%X: Could not read DeviceID for module %d\n",
                                   "ERROR 0x%X: Device ID for module %d do not match\n"};
// The longest field, 260 bytes, and therefore the one that sets the size of the buffer in
// CompareField.
constexpr HeaderField kKey = {QUILLO_VALIDATE_KEY, QUILLO_MODULE_HEADER_KEY, QUILLO_MODULE_HEADER_KEY_BYTES,
                              "ERROR 0x%X: Could not read module %d RSA Private Key\n",
                              "ERROR 0x%X: RSA Private Key for module %d do not match\n"};

// `header` is the header's byte offset in the flash module, while `imageHeader` already points at
// the header in the image, so only the flash read adds the two offsets. For a module of 0x1000
// bytes the header starts at 0xD6C and the device id is read from 0xFF0. Equality is all that
// counts, so the raw bytes are compared without decoding them. A failed read returns its own
// status, a difference HWA_FLASH_IMAGE_BAD.
HWA_STATUS CompareField(HWA_ADAPTER_HANDLE handle, u32 module, u32 header, const u8* imageHeader,
                        const HeaderField& field) {
    u8 device[QUILLO_MODULE_HEADER_KEY_BYTES];
    const HWA_STATUS status = HwaReadFlashModule(handle, module, header + field.Offset, device, field.Bytes);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, field.ReadError, status, (int)module);
        return status;
    }
    if (std::memcmp(device, imageHeader + field.Offset, field.Bytes) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, field.Mismatch, HWA_FLASH_IMAGE_BAD, (int)module);
        return HWA_FLASH_IMAGE_BAD;
    }
    return HWA_SUCCESS;
}

// Check 0x01: an image may not lower the security revision unless the firmware says it does not enforce it.
HWA_STATUS CheckSecurityRevision(HWA_ADAPTER_HANDLE handle, u32 module, u32 header, const u8* imageHeader) {
    u8 device[4] = {0, 0, 0, 0};
    HWA_STATUS status = HwaReadFlashModule(handle, module, header + QUILLO_MODULE_HEADER_SECURITY_REV, device,
                                           sizeof(device));
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR 0x%X: Could not read module %d Security Revision\n",
                            status, (int)module);
        return status;
    }
    HWA_QUILLO_ADAPTER_HEAD* head = _HwaQuilloHeadOf(handle);
    if (head == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // The discovery only ever sets the flag; cleared first, it says what the firmware reports now rather
    // than what it once reported.
    head->hw.dev_caps.sec_rev_disabled = 0;
    // Asked on each call, even when the image's revision turns out not to be lower, so a failed
    // discovery fails the check by itself. The result stays in the adapter head's shared dev_caps
    // after the return.
    status = _HwaQuilloDiscoverCapabilities(handle, TRUE);
    if (status != HWA_SUCCESS) {
        return status;
    }
    const bool notEnforced = head->hw.dev_caps.sec_rev_disabled != 0;
    const u32 imageValue = Get32(imageHeader + QUILLO_MODULE_HEADER_SECURITY_REV);
    const u32 deviceValue = Get32(device);
    // The comparison is unsigned and equal revisions pass. With 5 on the device, an image with 5
    // or 6 is accepted; one with 3 is refused while the firmware enforces the revision, and is
    // only logged when it does not.
    if (imageValue < deviceValue) {
        if (!notEnforced) {
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                                "ERROR 0x%X: Module %d has Security Revision lower than one in running NVM\n",
                                HWA_LOWER_SECURITY_REVISION, (int)module);
            return HWA_LOWER_SECURITY_REVISION;
        }
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "NvmImageFieleValue<NvmValue\n, %d, %d", (int)imageValue,
                            (int)deviceValue);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                        notEnforced ? "FW disables sec_rev check\n" : "FW enables sec_rev check\n");
    return HWA_SUCCESS;
}

// The fields of a header the checks read, as {offset, bytes}.
struct FieldPlace {
    u32 Offset;
    u32 Bytes;
};
// Keep this list in step with the HeaderField constants and CheckSecurityRevision. A field that is
// compared but not listed here would, if still erased, be reported as a mismatch instead of
// marking the header as incomplete.
constexpr FieldPlace kCheckedFields[] = {
    {QUILLO_MODULE_HEADER_SIZE, 4},      {QUILLO_MODULE_HEADER_SECURITY_REV, 4},
    {QUILLO_MODULE_HEADER_MODULE_ID, 4}, {QUILLO_MODULE_HEADER_KEY, QUILLO_MODULE_HEADER_KEY_BYTES},
    {QUILLO_MODULE_HEADER_DEVICE_ID, 2},
};
constexpr u8 kErased = 0xFF;

// Whether the flash's header of `module` (at byte `header` of the module) is not whole: erased, or written
// part way, as a power cut during a write of that module leaves it (what was not programmed reads all
// ones; no field of a written header does). Such a header tells nothing about the module the device has,
// and comparing the image with it would refuse for ever the very update that completes the module. A
// header that cannot be read is left to the checks, which report the read.
bool DeviceHeaderIncomplete(HWA_ADAPTER_HANDLE handle, u32 module, u32 header) {
    // The whole header is fetched in one read, so all the fields are judged from the same state of
    // the flash.
    u8 device[QUILLO_MODULE_HEADER_BYTES];
    if (HwaReadFlashModule(handle, module, header, device, sizeof(device)) != HWA_SUCCESS) {
        return false;
    }
    // One fully erased field is enough to call the header incomplete. A device id of FF FF does
    // so, while FF 15 ends the inner loop at its second byte and counts as written.
    for (const FieldPlace& field : kCheckedFields) {
        bool erased = true;
        for (u32 i = 0; i < field.Bytes && erased; i++) {
            erased = device[field.Offset + i] == kErased;
        }
        if (erased) {
            return true;
        }
    }
    return false;
}

// The checks of a module whose flash header is not whole: none of its fields can be compared. The EMP
// image's device id, which is compared always, is compared with the adapter's own PCI device id instead, so
// that firmware for another device still never reaches the flash.
HWA_STATUS CheckAgainstIncompleteHeader(HWA_ADAPTER_HANDLE handle, u32 module, u32 checks,
                                        const u8* imageHeader) {
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                        "WARNING: The flash holds no whole header of module %d (a write of it was cut off); "
                        "its header is not compared.\n",
                        (int)module);
    const HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    // Outside the EMP image nothing is left to compare, so the module passes. The adapter pointer
    // is tested only after this, as only the device id comparison needs it.
    if (module != QUILLO_MODULE_EMP_IMAGE || (checks & QUILLO_VALIDATE_DEVICE_ID) == 0) {
        return HWA_SUCCESS;
    }
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (Get16(imageHeader + QUILLO_MODULE_HEADER_DEVICE_ID) != adapter->DeviceId) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, kDeviceId.Mismatch, HWA_FLASH_IMAGE_BAD, (int)module);
        return HWA_FLASH_IMAGE_BAD;
    }
    return HWA_SUCCESS;
}

// The header checks of one signed module, in their fixed order; the first failure ends them.
HWA_STATUS CheckModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 checks, u8* image, u32 length) {
    u8* data = NULL;
    u32 size = 0;
    HWA_STATUS status = Locate(handle, module, image, length, &data, &size);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR 0x%X: Cannot get module %d from image\n", status,
                            (int)module);
        return status;
    }
    // This guards the subtraction below as well as the field reads: a size of 0x200 less 0x294
    // would wrap to 0xFFFFFF6C and put the header far outside the image. From 0x294 bytes on, each
    // field of the header lies inside the module.
    if (size < QUILLO_MODULE_HEADER_BYTES) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR 0x%X: Cannot get module %d from image\n",
                            HWA_FLASH_IMAGE_BAD, (int)module);
        return HWA_FLASH_IMAGE_BAD;
    }
    // The offset is worked out from the image's module and used for the flash read too. A module
    // of 0x1000 bytes has its header at 0xD6C, the EMP image at 0.
    const u32 header = module == QUILLO_MODULE_EMP_IMAGE ? 0 : size - QUILLO_MODULE_HEADER_BYTES;
    const u8* imageHeader = data + header;
    // Has to come before the comparisons, since an erased field in the flash would make them
    // refuse the image.
    if (DeviceHeaderIncomplete(handle, module, header)) {
        return CheckAgainstIncompleteHeader(handle, module, checks, imageHeader);
    }
    // `status` is still HWA_SUCCESS here from Locate, and each later step runs only while it stays
    // so. When several fields differ, this order decides which error the caller sees.
    if ((checks & QUILLO_VALIDATE_MODULE_ID) != 0) {
        status = CompareField(handle, module, header, imageHeader, kModuleId);
    }
    if (status == HWA_SUCCESS && (checks & QUILLO_VALIDATE_MODULE_SIZE) != 0) {
        status = CompareField(handle, module, header, imageHeader, kModuleSize);
    }
    // Placed after the id and size comparisons, so the firmware is not asked for its capabilities
    // over an image those have already refused.
    if (status == HWA_SUCCESS && (checks & QUILLO_VALIDATE_SECURITY_REV) != 0) {
        status = CheckSecurityRevision(handle, module, header, imageHeader);
    }
    if (status == HWA_SUCCESS && (checks & QUILLO_VALIDATE_DEVICE_ID) != 0) {
        status = CompareField(handle, module, header, imageHeader, kDeviceId);
    }
    if (status == HWA_SUCCESS && (checks & QUILLO_VALIDATE_KEY) != 0) {
        status = CompareField(handle, module, header, imageHeader, kKey);
    }
    return status;
}

} // namespace

// The FPA sizes are compared once for the whole image, then the signed modules are taken in rising
// order. `status` links the two parts: the loop condition tests it, so a failed size check skips
// the loop altogether and a failed module ends it with that module's status.
HWA_STATUS _HwaQuilloValidateImageForUpdate(HWA_ADAPTER_HANDLE handle, u32 checks, u8* image, u32 length) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloValidateImageForUpdate");
    if (image == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Only the bits in QUILLO_VALIDATE_ALL count. A request of 0xFFFFFFFF gives no warning, while
    // 0x3E is logged as skipping 0x1.
    if ((checks & QUILLO_VALIDATE_ALL) != QUILLO_VALIDATE_ALL) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "WARNING: image checks 0x%X skipped at the caller's request.\n",
                            QUILLO_VALIDATE_ALL & ~checks);
    }
    HWA_STATUS status = HWA_SUCCESS;
    if ((checks & QUILLO_VALIDATE_FPA_SIZES) != 0) {
        status = CheckFpaSizes(handle, image, length);
    }
    for (u32 module = 0; module <= QUILLO_MODULE_LAST_VALIDATED && status == HWA_SUCCESS; module++) {
        if (!HwaIsFlashModuleSigned(handle, module)) {
            continue;
        }
        // The size bit has been dealt with above and must not start a header check by itself. With
        // `checks` at 0x02 an ordinary module is left with 0 and is not even located, while the
        // EMP image gets 0x14.
        u32 moduleChecks = checks & ~QUILLO_VALIDATE_FPA_SIZES;
        if (module == QUILLO_MODULE_EMP_IMAGE) {
            moduleChecks |= QUILLO_VALIDATE_EMP_ALWAYS;
        }
        // Masked again because bits above the defined ones may still be set and ask for nothing.
        if ((moduleChecks & QUILLO_VALIDATE_ALL) != 0) {
            status = CheckModule(handle, module, moduleChecks, image, length);
        }
    }
    return status;
}

// Both answers are set to FALSE first and raised only after the last read that can fail, so a
// caller that gets an error finds FALSE in both. The image and the device are judged separately by
// the same rule, and either may have adaptive NVM without the other.
HWA_STATUS _HwaQuilloIsAdaptiveNvmEnabled(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                          BOOLEAN* imageHasAnvm, BOOLEAN* deviceHasAnvm) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloIsAdaptiveNvmEnabled");
    if (imageHasAnvm == NULL || deviceHasAnvm == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *imageHasAnvm = FALSE;
    *deviceHasAnvm = FALSE;
    constexpr u32 kWords[] = {QUILLO_SR_ANVM_PTR_A, QUILLO_SR_ANVM_PTR_B, QUILLO_SR_ANVM_PTR_C};
    // Filled with "no module" beforehand, so a side whose map version is too low needs no branch
    // of its own: its pointers are not read and the last loop answers FALSE for it.
    u16 imageValues[3] = {QUILLO_MODULE_POINTER_NONE, QUILLO_MODULE_POINTER_NONE, QUILLO_MODULE_POINTER_NONE};
    u16 deviceValues[3] = {QUILLO_MODULE_POINTER_NONE, QUILLO_MODULE_POINTER_NONE,
                           QUILLO_MODULE_POINTER_NONE};

    u8* sr = NULL;
    u32 srBytes = 0;
    HWA_STATUS status = Locate(handle, QUILLO_MODULE_SHADOW_RAM, image, length, &sr, &srBytes);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR 0x%X: Cannot get ShadowRAM module from image\n", status);
        return status;
    }
    // Words become bytes by doubling, as the image's bank is addressed by byte. The device's side
    // below passes the plain word number to HwaReadEeprom16.
    if (Get16(sr + 2 * HWA_QUILLO_SR_NVM_MAP_VERSION) >= QUILLO_SR_ANVM_MIN_MAP_VERSION) {
        for (u32 i = 0; i < 3; i++) {
            imageValues[i] = Get16(sr + 2 * kWords[i]);
        }
    }
    u16 mapVersion = 0;
    status = _HwaQuilloGetNvmMapVersion(handle, &mapVersion, NULL, NULL, 0);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR 0x%X: Failed to get NVM map version\n", status);
        return status;
    }
    if (mapVersion >= QUILLO_SR_ANVM_MIN_MAP_VERSION) {
        for (u32 i = 0; i < 3; i++) {
            status = HwaReadEeprom16(handle, kWords[i], &deviceValues[i]);
            if (status != HWA_SUCCESS) {
                return status;
            }
        }
    }
    *imageHasAnvm = TRUE;
    *deviceHasAnvm = TRUE;
    // A single missing pointer among the three turns the answer to FALSE. The mask drops the bits
    // that are not part of the pointer's value, so they cannot hide a "no module" entry.
    for (u32 i = 0; i < 3; i++) {
        if ((imageValues[i] & QUILLO_MODULE_POINTER_VALUE) == QUILLO_MODULE_POINTER_NONE_4K) {
            *imageHasAnvm = FALSE;
        }
        if ((deviceValues[i] & QUILLO_MODULE_POINTER_VALUE) == QUILLO_MODULE_POINTER_NONE_4K) {
            *deviceHasAnvm = FALSE;
        }
    }
    return HWA_SUCCESS;
}

// The device check has to run first: it also rejects a null `emp` and one shorter than 0x286
// bytes, which is what makes the read of the module id at 0x3C to 0x3F valid below.
HWA_STATUS _HwaQuilloCheckEmpImageIdentity(HWA_ADAPTER_HANDLE handle, const u8* emp, u32 bytes) {
    HWA_STATUS status = _HwaQuilloCheckEmpImageDevice(handle, emp, bytes);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u8 device[4] = {0, 0, 0, 0};
    status = HwaReadFlashModule(handle, QUILLO_MODULE_EMP_IMAGE, QUILLO_MODULE_HEADER_MODULE_ID, device, 4);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, kModuleId.ReadError, status, (int)QUILLO_MODULE_EMP_IMAGE);
        return status;
    }
    // Masking both sides lets ids that differ only in the top two bits match: 0x40000001 and
    // 0x00000001 both become 1.
    if ((Get32(device) & QUILLO_MODULE_ID_VALUE_MASK) !=
        (Get32(emp + QUILLO_MODULE_HEADER_MODULE_ID) & QUILLO_MODULE_ID_VALUE_MASK)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, kModuleId.Mismatch, HWA_FLASH_IMAGE_BAD,
                            (int)QUILLO_MODULE_EMP_IMAGE);
        return HWA_FLASH_IMAGE_BAD;
    }
    return HWA_SUCCESS;
}

// The least length is 0x286 bytes, the end of the device id, and not the full header of 0x294. The
// EMP image has its header at byte 0, so the header offsets are used directly on both the flash
// module and `emp`.
HWA_STATUS _HwaQuilloCheckEmpImageDevice(HWA_ADAPTER_HANDLE handle, const u8* emp, u32 bytes) {
    if (emp == NULL || bytes < QUILLO_MODULE_HEADER_DEVICE_ID + 2) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR 0x%X: Cannot get module %d from image\n",
                            HWA_FLASH_IMAGE_BAD, (int)QUILLO_MODULE_EMP_IMAGE);
        return HWA_FLASH_IMAGE_BAD;
    }
    // Only the first two bytes are read from the flash and compared.
    u8 device[4] = {0, 0, 0, 0};
    HWA_STATUS status =
        HwaReadFlashModule(handle, QUILLO_MODULE_EMP_IMAGE, QUILLO_MODULE_HEADER_DEVICE_ID, device, 2);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, kDeviceId.ReadError, status, (int)QUILLO_MODULE_EMP_IMAGE);
        return status;
    }
    if (Get16(device) != Get16(emp + QUILLO_MODULE_HEADER_DEVICE_ID)) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, kDeviceId.Mismatch, HWA_FLASH_IMAGE_BAD,
                            (int)QUILLO_MODULE_EMP_IMAGE);
        return HWA_FLASH_IMAGE_BAD;
    }
    return HWA_SUCCESS;
}

// Device id, module id and firmware version are tested in turn, and the first that does not fit
// ends the call with success. The caller's permission is looked at only after that, so a caller
// without the flag gets an error just when the pre-update applies. Then come the identity check
// against the flash and the write.
HWA_STATUS _HwaQuilloPreUpdateEmpImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32 flags) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY, "Entering %s\n", "_HwaQuilloPreUpdateEmpImage");
    u8* fpa = NULL;
    u32 fpaSize = 0;
    HWA_STATUS status = Locate(handle, QUILLO_MODULE_FPA_EMP, image, length, &fpa, &fpaSize);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR 0x%X: Cannot get ShadowRAM module from image\n", status);
        return status;
    }
    // One test covers the three fields read below, as the version is the last of them.
    if (fpaSize < kEmpFieldsEnd) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR 0x%X: Cannot get module %d from image\n",
                            HWA_FLASH_IMAGE_BAD, (int)QUILLO_MODULE_FPA_EMP);
        return HWA_FLASH_IMAGE_BAD;
    }
    if (Get16(fpa + QUILLO_MODULE_HEADER_DEVICE_ID) != QUILLO_DEV_ID_G1_EMU_PF) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "Double Update not applicable - Device ID not equal to 0x%X\n",
                            QUILLO_DEV_ID_G1_EMU_PF);
        return HWA_SUCCESS;
    }
    // The top two bits are ignored, so 0xC0000001 counts as module id 1.
    if ((Get32(fpa + QUILLO_MODULE_HEADER_MODULE_ID) & QUILLO_MODULE_ID_VALUE_MASK) !=
        QUILLO_EMP_PRE_UPDATE_MODULE_ID) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                            "Double Update not applicable - LAN Module ID not equal to 0x1\n");
        return HWA_SUCCESS;
    }
    // Swapped so that it can be compared directly with the version the firmware reports; without
    // the same order of halves, equal versions would look different.
    const u32 imageVersion = _HwaQuilloSwapVersionHalves(Get32(fpa + QUILLO_EMP_FIRMWARE_VERSION_OFFSET));
    u32 runningVersion = 0;
    status = _HwaQuilloGetLoopbackFirmwareVersion(handle, &runningVersion);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR 0x%X: Could not read FW Version for module EMP Image\n",
                            status);
        return status;
    }
    // Not an error: the image is meant to be paired with another running firmware, so the caller
    // goes on without a pre-update.
    if (imageVersion != runningVersion) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                            "WARNING: transition FW version do not match running FW version.\n");
        return HWA_SUCCESS;
    }
    // Firmware taken from the image goes to the flash here before the modules are validated one by one: only
    // a caller that asks for it gets it, and only for this device's EMP module.
    if ((flags & HWA_QUILLO_IMAGE_FLAG_EMP_PRE_UPDATE) == 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                            "ERROR 0x%X: EMP Image pre-update needed but not allowed by the caller.\n",
                            HWA_NOT_SUPPORTED_IN_CURRENT_MODE);
        return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH,
                        "WARNING: EMP Image pre-update from the image at the caller's request.\n");
    // The tests above compared the image with fixed values and the running version. This one
    // compares it with the device's own module 20, and has to pass before anything is written.
    status = _HwaQuilloCheckEmpImageIdentity(handle, fpa, fpaSize);
    if (status != HWA_SUCCESS) {
        return status;
    }
    HwaMaskedDebugPrint(
        HWA_DEBUG_FLASH,
        "Upgrading from NVM Image without Adaptive NVM support to one with this support enabled.\n");
    status = Locate(handle, QUILLO_MODULE_FPA_EMP, image, length, &fpa, &fpaSize);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR 0x%X: Cannot get module %d from image\n", status,
                            (int)QUILLO_MODULE_FPA_EMP);
        return status;
    }
    // The bytes come from the image's FPA but are written as the EMP image itself, in the full
    // length located. No flash write is issued before this line, so each earlier return leaves the
    // flash as it was.
    status = HwaUpdateFlashModule(handle, QUILLO_MODULE_EMP_IMAGE, fpa, fpaSize);
    // A failure is logged here, and the status then reaches the caller through the common return.
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH, "ERROR 0x%X: Cannot pre-update (TRQ462) EMP Image.\n", status);
    }
    return status;
}
