// The 100-gigabit family's flash update engine, its image checks and the PHY-debug and PXE switches.
#include "lorvo_update.h"

#include <cstring>
#include <optional>

#include "device_api.h"
#include "device_api2.h"
#include "device_api_nvm.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "lorvo_eeprom.h"
#include "lorvo_flash.h"
#include "lorvo_i.h"
#include "lorvo_nvm_wait.h"
#include "lorvo_toolsq.h"
#include "shared/lorvo_cmd.h"
#include "shared/lorvo_common.h"
#include "shared/lorvo_controlq.h"
#include "shared/lorvo_nvm.h"
#include "shared/lorvo_regs.h"
#include "shared/lorvo_status.h"

namespace {

constexpr HWA_DEBUG_MASK kFlashMask = HWA_DEBUG_FLASH;
constexpr HWA_DEBUG_MASK kTraceMask = HWA_DEBUG_FUNCTION_ENTRY;
constexpr HWA_DEBUG_MASK kPxeMask = HWA_DEBUG_QUEUES | HWA_DEBUG_SECURITY_OFFLOAD;

// Pages of a module write: the most one update command carries.
constexpr u32 kPageBytes = 4096;
// The fourth refused page ends a module write.
constexpr u32 kPageRefusals = 4;
constexpr u32 kReacquireWaitUs = 50;
// The erase poll: each round without the erase's event waits this long and counts this much, up to the
// limit the completion waits use.
constexpr u32 kErasePollUs = 100;
constexpr u32 kErasePollCount = 100;
constexpr u32 kElapsedLimit = 80000000;

// The modules a whole-image update and an NVM verification go through: the supported ones among 1 to 26.
constexpr u32 kFirstModule = 1;
constexpr u32 kLastModule = 26;
constexpr u32 kPercent = 100;

// Update flags that ask for an activation, and the one each module's update adds.
constexpr u32 kActivationFlags = HWA_LORVO_UPDATE_ACTIVATE_MODULE14 | HWA_LORVO_UPDATE_ACTIVATE_MODULE7 |
                                 HWA_LORVO_UPDATE_ACTIVATE_MODULE13;
u32 ActivationOf(u32 module) {
    switch (module) {
    case LORVO_NVM_MODULE_14:
        return HWA_LORVO_UPDATE_ACTIVATE_MODULE14;
    case LORVO_NVM_MODULE_OROM:
        return HWA_LORVO_UPDATE_ACTIVATE_MODULE7;
    case LORVO_NVM_MODULE_13:
        return HWA_LORVO_UPDATE_ACTIVATE_MODULE13;
    default:
        return 0;
    }
}

// The update workaround: the firmware whose version text starts so, the MAC-address TLVs it copies from
// the device into module 14's shadow-RAM image, in this order.
constexpr char kWorkaroundFirmware[] = "FW:1.7 API:1.3 DBG";
constexpr u32 kWorkaroundFirmwareChars = sizeof(kWorkaroundFirmware) - 1;
constexpr u16 kWorkaroundTlvs[] = {HWA_LORVO_PFA_TLV_LAN_MAC, HWA_LORVO_PFA_TLV_SAN_MAC,
                                   HWA_LORVO_PFA_TLV_RDMA_MAC};
constexpr u32 kVersionTextBytes = 64;

// The first bytes of an image of type 1: 16 zero bytes, then 5A A5 F0 0F.
constexpr u8 kHeaderedImageMarker[] = {0, 0, 0, 0, 0, 0, 0,    0,    0,    0,
                                       0, 0, 0, 0, 0, 0, 0x5A, 0xA5, 0xF0, 0x0F};
constexpr u32 kImageTypeOther = 2;

// The minimum-security-revision TLV's data words.
constexpr u32 kMinSecRevFlagsWord = 0;
constexpr u32 kMinSecRevModule14Word = 1;
constexpr u32 kMinSecRevModule7Word = 3;
constexpr u16 kMinSecRevModule14Set = 0x0001;
constexpr u16 kMinSecRevModule7Set = 0x0002;

// PHY debug mode bytes.
constexpr u8 kPhyDebugOn = 0x10;
constexpr u8 kPhyDebugExtended = 0x30;

HWA_STATUS ModuleFailure(u32 module) {
    return HWA_FLASH_MODULE_UPDATE_FAILED | (module & 0xFFu);
}

void Report(HWA_PROGRESS_CALLBACK progress, u32 done, u32 total) {
    if (progress != NULL && total != 0) {
        progress(static_cast<u8>(done * kPercent / total));
    }
}

// A block of library memory, freed when it goes out of scope.
class Block {
  public:
    explicit Block(u32 bytes) : p_(bytes != 0 ? HwaAllocateMemory(bytes, __FILE__, __LINE__) : NULL) {}
    // Takes over a block allocated elsewhere.
    explicit Block(void* taken) : p_(taken) {}
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() {
        if (p_ != NULL) {
            HwaFreeMemory(p_, __FILE__, __LINE__);
        }
    }
    u8* Bytes() const { return static_cast<u8*>(p_); }
    u16* Words() const { return static_cast<u16*>(p_); }
    bool Ok() const { return p_ != NULL; }

  private:
    void* p_;
};

// Write ownership of the flash unless the caller holds it already; given back when the object goes, and
// only when it was taken here. An operation that got this far gives it back through Finish, so that a
// release the firmware refuses fails it (the release then owed, and sent by the next that takes it).
class WriteOwnership {
  public:
    explicit WriteOwnership(HWA_ADAPTER_HANDLE handle) : handle_(handle) {}
    WriteOwnership(const WriteOwnership&) = delete;
    WriteOwnership& operator=(const WriteOwnership&) = delete;
    ~WriteOwnership() { (void)GiveBack(); }
    // The operation's result with the ownership given back: a refused release where it had succeeded.
    HWA_STATUS Finish(HWA_STATUS status) {
        const HWA_STATUS released = GiveBack();
        if (status == HWA_SUCCESS && released != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "ERROR: Failed to release flash ownership 0x%X\n", released);
            return released;
        }
        return status;
    }
    HWA_STATUS Take() {
        BOOLEAN taken = FALSE;
        const HWA_STATUS status = _HwaLorvoTakeFlashOwnership(handle_, TRUE, &taken);
        taken_ = taken != FALSE;
        return status;
    }

  private:
    HWA_STATUS GiveBack() {
        if (!taken_) {
            return HWA_SUCCESS;
        }
        taken_ = false;
        return _HwaLorvoGiveBackFlashOwnership(handle_);
    }

    HWA_ADAPTER_HANDLE handle_;
    bool taken_ = false;
};

// ---- image checks -----------------------------------------------------------------------------------------

// One field of a signed module's header that an image must share with the flash.
struct HeaderField {
    u32 Mask;
    u32 Offset;
    u32 Bytes;
    const char* ReadFailed;
    const char* Differs; // NULL: the security revision, compared by order
};
constexpr HeaderField kHeaderFields[] = {
    {HWA_LORVO_CHECK_LAD_MODULE_ID, LORVO_SIGNED_HDR_LAD_MODULE_ID, 4,
     "ERROR 0x%X: Could not read LAD ModuleID for module %d\n",
     "ERROR 0x%X: LAD ModuleID for module %d do not match\n"},
    {HWA_LORVO_CHECK_MODULE_SIZE, LORVO_SIGNED_HDR_MODULE_SIZE, 4,
     "ERROR 0x%X: Could not read Module Size for module %d\n",
     "ERROR 0x%X: Module Size for module %d do not match\n"},
    {HWA_LORVO_CHECK_SECURITY_REVISION, LORVO_SIGNED_HDR_SECURITY_REV, 4,
     "ERROR 0x%X: Could not read module %d Security Revision\n", NULL},
    {HWA_LORVO_CHECK_DEVICE_ID, LORVO_SIGNED_HDR_DEVICE_ID, 2,
     "ERROR 0x%X: Could not read DeviceID for module %d\n",
     "ERROR 0x%X: Device ID for module %d do not match\n"},
    {HWA_LORVO_CHECK_RSA_KEY, LORVO_SIGNED_HDR_RSA_KEY, LORVO_SIGNED_HDR_RSA_KEY_BYTES,
     "ERROR 0x%X: Could not read module %d RSA Private Key\n",
     "ERROR 0x%X: RSA Private Key for module %d do not match\n"},
};

// Compares the image's security revision with the flash's: 0, or 0xC86A205A when it is lower and the
// firmware enforces the revision.
HWA_STATUS CompareSecurityRevision(HWA_ADAPTER_HANDLE handle, u32 module, u32 image, u32 flash) {
    const HWA_STATUS status = _HwaLorvoReadFunctionCapabilities(handle);
    if (status != HWA_SUCCESS) {
        return status;
    }
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    // The firmware tells with the first cap-128 flag that it does not enforce the security revision.
    const bool notEnforced = iface != NULL && iface->Hw.dev_caps.common.cap128_flags[0] != 0;
    if (image < flash) {
        if (!notEnforced) {
            HwaMaskedDebugPrint(kFlashMask,
                                "ERROR 0x%X: Module %d has Security Revision lower than one in running NVM\n",
                                HWA_LOWER_SECURITY_REVISION, module);
            return HWA_LOWER_SECURITY_REVISION;
        }
        HwaMaskedDebugPrint(kFlashMask, "Image Security Revision - %d is lower than in a current NVM - %d \n",
                            image, flash);
    }
    HwaMaskedDebugPrint(kFlashMask,
                        notEnforced ? "FW disables sec_rev check\n" : "FW enables sec_rev check\n");
    return HWA_SUCCESS;
}

// The image check of the fields `mask` names.
HWA_STATUS ValidateImage(HWA_ADAPTER_HANDLE handle, u32 mask, u8* image, u32 size) {
    if (image == NULL || size == 0) {
        return HWA_PARAMETER_INVALID;
    }
    for (u32 module = 0; module <= kLastModule; module++) {
        if (!_HwaLorvoIsFlashModuleSupported(handle, module) ||
            !_HwaLorvoIsFlashModuleSigned(handle, module)) {
            continue;
        }
        if (module == LORVO_NVM_MODULE_OROM && (mask & HWA_LORVO_CHECK_MODULE7) == 0) {
            continue;
        }
        u8* data = NULL;
        u32 moduleSize = 0;
        HWA_STATUS status = _HwaLorvoGetModuleFromComboImage(handle, module, image, size, &data, &moduleSize);
        if (status != HWA_SUCCESS || data == NULL) {
            status = status != HWA_SUCCESS ? status : HWA_FLASH_IMAGE_BAD;
            HwaMaskedDebugPrint(kFlashMask, "ERROR 0x%X: Cannot get module %d from image\n", status, module);
            return status;
        }
        // The header lies at the start of module 14 and in the last 660 bytes of module 7: a module too
        // small to hold it has none to compare.
        if (moduleSize < LORVO_SIGNED_HDR_BYTES) {
            HwaMaskedDebugPrint(kFlashMask, "ERROR 0x%X: Cannot get module %d from image\n",
                                HWA_FLASH_IMAGE_BAD, module);
            return HWA_FLASH_IMAGE_BAD;
        }
        const u32 base = module == LORVO_NVM_MODULE_OROM ? moduleSize - LORVO_SIGNED_HDR_BYTES : 0u;
        for (const HeaderField& field : kHeaderFields) {
            if ((mask & field.Mask) == 0) {
                continue;
            }
            u8 flash[LORVO_SIGNED_HDR_RSA_KEY_BYTES] = {};
            status = HwaReadFlashModule(handle, module, base + field.Offset, flash, field.Bytes);
            if (status != HWA_SUCCESS) {
                HwaMaskedDebugPrint(kFlashMask, field.ReadFailed, status, module);
                return status;
            }
            const u8* own = data + base + field.Offset;
            if (field.Differs == NULL) {
                status =
                    CompareSecurityRevision(handle, module, lorvo_buf_get32(own), lorvo_buf_get32(flash));
                if (status != HWA_SUCCESS) {
                    return status;
                }
            } else if (std::memcmp(own, flash, field.Bytes) != 0) {
                HwaMaskedDebugPrint(kFlashMask, field.Differs, HWA_FLASH_IMAGE_BAD, module);
                return HWA_FLASH_IMAGE_BAD;
            }
        }
    }
    return HWA_SUCCESS;
}

// The erase's own event on the admin queue's receive ring: 0, or 0xC86A2025 when it reports a failure or
// does not come within the count.
HWA_STATUS WaitForErase(HWA_LORVO_ADAPTER_INTERFACE* iface) {
    if (iface->CsrMode) {
        return HWA_SUCCESS; // the mailbox answered the erase when it was done
    }
    lorvo_ctl_q_info* cq = &iface->Hw.cq[0];
    for (u32 elapsed = 0; elapsed < kElapsedLimit; elapsed += kErasePollCount) {
        lorvo_rq_event event = {};
        u16 pending = 0;
        if (lorvo_ctl_q_receive_event(&iface->Hw, cq, &event, &pending) == LORVO_SUCCESS &&
            event.desc.opcode == LORVO_AQC_OPC_NVM_ERASE) {
            return event.desc.retval == 0 ? HWA_SUCCESS : HWA_FLASH_ERASE_FAILED;
        }
        HwaDelayMicroseconds(kErasePollUs);
    }
    return HWA_FLASH_ERASE_FAILED;
}

// Whether the image holds `module` and it fits the module's place in the flash: 0, the lookup's failure,
// or HWA_FLASH_IMAGE_BAD for a module larger than its place.
HWA_STATUS CheckModuleFits(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 size) {
    u8* data = NULL;
    u32 moduleSize = 0;
    HWA_STATUS status = _HwaLorvoGetModuleFromComboImage(handle, module, image, size, &data, &moduleSize);
    if (status != HWA_SUCCESS || data == NULL || moduleSize == 0) {
        status = status != HWA_SUCCESS ? status : HWA_FLASH_IMAGE_BAD;
        HwaMaskedDebugPrint(kFlashMask, "ERROR 0x%X: Cannot get module %d from image\n", status, module);
        return status;
    }
    u32 place = 0;
    status = HwaGetFlashModuleSize(handle, module, &place);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR 0x%X: Could not read module %d size\n", status, module);
        return status;
    }
    if (moduleSize > place) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Module %d of 0x%X bytes does not fit the flash's 0x%X.\n",
                            module, moduleSize, place);
        return HWA_FLASH_IMAGE_BAD;
    }
    return HWA_SUCCESS;
}

// The supported modules among 1 to 26 that the update flags do not leave out.
u32 ListModules(HWA_ADAPTER_HANDLE handle, u32 flags, u32* modules) {
    u32 count = 0;
    for (u32 module = kFirstModule; module <= kLastModule; module++) {
        if (!_HwaLorvoIsFlashModuleSupported(handle, module)) {
            continue;
        }
        if ((module == LORVO_NVM_MODULE_OROM && (flags & HWA_LORVO_UPDATE_SKIP_MODULE7) != 0) ||
            (module == LORVO_NVM_MODULE_13 && (flags & HWA_LORVO_UPDATE_SKIP_MODULE13) != 0)) {
            continue;
        }
        modules[count++] = module;
    }
    return count;
}

} // namespace

// ---- module erase, write and update ----------------------------------------------------------------------

HWA_STATUS _HwaLorvoEraseFlashModuleFpa(HWA_ADAPTER_HANDLE handle, u32 module) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HwaLorvoToolsQueueClaim tools(handle);
    HWA_STATUS status = tools.Status();
    u8 typeId = 0;
    if (status == HWA_SUCCESS) {
        status = HwaGetFlashModulePointerOffset(handle, module, &typeId);
    }
    WriteOwnership ownership(handle);
    if (status == HWA_SUCCESS) {
        status = ownership.Take();
    }
    if (status == HWA_SUCCESS) {
        status = lorvo_aq_erase_nvm(&iface->Hw, typeId, NULL) == LORVO_SUCCESS ? WaitForErase(iface)
                                                                               : HWA_FLASH_ERASE_FAILED;
    }
    status = ownership.Finish(status);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: NVM module %d erase failed 0x%X\n", module, status);
    }
    return status;
}

HWA_STATUS _HwaLorvoWriteFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u8* data, u32* size, u32 flags) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (data == NULL || size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HwaLorvoToolsQueueClaim tools(handle);
    HWA_STATUS status = tools.Status();
    u32 moduleSize = 0;
    u8 typeId = 0;
    if (status == HWA_SUCCESS) {
        status = HwaGetFlashModuleSize(handle, module, &moduleSize);
    }
    if (status == HWA_SUCCESS && module != LORVO_NVM_MODULE_SR) {
        status = HwaGetFlashModulePointerOffset(handle, module, &typeId);
    }
    // The callers check that the data fits the module; a write past it would reach the next module's copy.
    if (status == HWA_SUCCESS && *size > moduleSize) {
        status = HWA_FLASH_IMAGE_BAD;
    }
    WriteOwnership ownership(handle);
    if (status == HWA_SUCCESS) {
        status = ownership.Take();
    }
    const u8 preservation = _HwaLorvoPreservationFromFlags(flags);
    u32 refusals = 0;
    for (u32 offset = 0; status == HWA_SUCCESS && offset < *size;) {
        const u32 page = offset / kPageBytes;
        const bool last = *size - offset <= kPageBytes;
        const u16 length = static_cast<u16>(last ? *size - offset : kPageBytes);
        HwaMaskedDebugPrint(kFlashMask, "Updating page %d...\n", page);
        const lorvo_status sent = lorvo_aq_update_nvm(&iface->Hw, typeId, offset, length, data + offset,
                                                      last ? TRUE : FALSE, FALSE, preservation, NULL);
        if (sent == LORVO_SUCCESS) {
            status = _HwaLorvoWaitForNvmCommandCompletion(handle, typeId, offset, length);
            offset += length;
            continue;
        }
        HwaMaskedDebugPrint(kFlashMask, "ERROR: lorvo_aq_update_nvm page %d failed\n", page);
        if (++refusals >= kPageRefusals) {
            status = HWA_ADMIN_QUEUE_COMMAND_FAILED;
            break;
        }
        // The firmware may have lost the NVM resource: take it anew and send the same page again.
        HwaMaskedDebugPrint(kFlashMask, "Reacquire NVM semaphore\n");
        (void)HwaReleaseFlashOwnership(handle);
        HwaDelayMicroseconds(kReacquireWaitUs);
        status = HwaAcquireFlashOwnership(handle, TRUE);
    }
    if (status == HWA_SUCCESS && (flags & kActivationFlags) != 0) {
        status = _HwaLorvoWriteActivate(handle, flags);
    }
    status = ownership.Finish(status);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: NVM module %d write failed 0x%X\n", module, status);
    }
    return status;
}

HWA_STATUS _HwaLorvoUpdateFlashModuleEx(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* data, u32 size,
                                        u32 flags) {
    HwaMaskedDebugPrint(kTraceMask, "Entering %s\n", __func__);
    if (module == LORVO_NVM_MODULE_SR || !_HwaLorvoIsFlashModuleSupported(handle, module)) {
        HwaMaskedDebugPrint(kFlashMask, "Flash module unsupported or module == SHADOW RAM");
        return ModuleFailure(module);
    }
    if (data == NULL || size == 0) {
        return ModuleFailure(module);
    }
    HwaLorvoToolsQueueClaim tools(handle);
    HWA_STATUS status = tools.Status();
    u32 moduleSize = 0;
    if (status == HWA_SUCCESS) {
        status = HwaGetFlashModuleSize(handle, module, &moduleSize);
    }
    if (status == HWA_SUCCESS && (offset >= moduleSize || size > moduleSize - offset)) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Requested Offset + BufferSize overlaps module size 0x%X\n",
                            moduleSize);
        status = HWA_FLASH_IMAGE_BAD;
    }
    if (status == HWA_SUCCESS && offset == 0) {
        status = _HwaLorvoEraseFlashModuleFpa(handle, module);
        if (status == HWA_SUCCESS) {
            status = _HwaLorvoWriteFlashModule(handle, module, data, &size, flags);
        }
    } else if (status == HWA_SUCCESS) {
        // Part of a module: the live copy with the data put in, written whole into the other copy.
        Block whole(moduleSize);
        status = whole.Ok() ? HWA_SUCCESS : HWA_RESOURCE_ALLOCATION_FAILED;
        if (status == HWA_SUCCESS) {
            std::memset(whole.Bytes(), 0xFF, moduleSize);
            status = HwaReadFlashModule(handle, module, 0, whole.Bytes(), moduleSize);
        }
        if (status == HWA_SUCCESS) {
            std::memcpy(whole.Bytes() + offset, data, size);
            status = _HwaLorvoEraseFlashModuleFpa(handle, module);
        }
        if (status == HWA_SUCCESS) {
            status = _HwaLorvoWriteFlashModule(handle, module, whole.Bytes(), &moduleSize, flags);
        }
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: NVM Module (%d) update failed ().\n", module);
        return ModuleFailure(module);
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoUpdateFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* data, u32 size) {
    // Full preservation, and the module's own activation right after the write.
    return _HwaLorvoUpdateFlashModuleEx(handle, module, offset, data, size,
                                        HWA_LORVO_UPDATE_PRESERVE_FULL | ActivationOf(module));
}

// ---- whole images -----------------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoWriteSharedFlashImageEx(HWA_ADAPTER_HANDLE handle, u8* image, u32 size, u32 flags,
                                            HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(kTraceMask, "Entering %s\n", __func__);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (image == NULL || size == 0) {
        return HWA_PARAMETER_INVALID;
    }
    // An image larger than the flash is not this flash's. (Without a flash size to go by, each module is
    // still bounded by its place below.)
    u32 flashSize = 0;
    if (HwaGetFlashSize(handle, &flashSize) == HWA_SUCCESS && flashSize != 0 && size > flashSize) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Image size 0x%X exceeds the flash size 0x%X.\n", size,
                            flashSize);
        return HWA_PARAMETER_INVALID;
    }
    // An image of another board is not written, whatever the caller's flags: its modules' ids, sizes,
    // device id and key must be the flash's, or nothing is erased. A security revision lower than the
    // flash's is refused as the firmware says (where it enforces the revision); the caller's flag to skip
    // the check leaves that comparison to the firmware's own at activation.
    u32 mask = HWA_LORVO_CHECK_ALL;
    if ((flags & HWA_LORVO_UPDATE_SKIP_MODULE7) != 0) {
        mask &= ~HWA_LORVO_CHECK_MODULE7;
    }
    if ((flags & HWA_LORVO_UPDATE_SKIP_IMAGE_CHECK) != 0) {
        mask &= ~HWA_LORVO_CHECK_SECURITY_REVISION;
    }
    const HWA_STATUS checked = ValidateImage(handle, mask, image, size);
    if (checked != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR 0x%X: Image check failed, the flash is left as it is\n",
                            checked);
        return checked;
    }
    u32 modules[kLastModule] = {};
    const u32 count = ListModules(handle, flags, modules);
    // Every module the update writes is in the image and fits its place in the flash, or nothing is
    // written.
    for (u32 i = 0; i < count; i++) {
        const HWA_STATUS placed = CheckModuleFits(handle, modules[i], image, size);
        if (placed != HWA_SUCCESS) {
            return placed;
        }
    }
    iface->RequiredResetType = HWA_LORVO_RESET_NONE;

    // The modules are written into their spare copies and activated together at the end, so an update
    // that stops part way leaves the running image whole: no module write activates on its own.
    u32 moduleFlags = flags & ~kActivationFlags;
    bool workaround = false;
    HWA_STATUS status = HWA_SUCCESS;
    for (u32 i = 0; i < count && status == HWA_SUCCESS; i++) {
        const u32 module = modules[i];
        HwaMaskedDebugPrint(kFlashMask, "Updating module 0x%X.\n", module);
        u8* data = NULL;
        u32 moduleSize = 0;
        status = _HwaLorvoGetModuleFromComboImage(handle, module, image, size, &data, &moduleSize);
        if (status != HWA_SUCCESS || data == NULL || moduleSize == 0) {
            status = status != HWA_SUCCESS ? status : HWA_FLASH_IMAGE_BAD;
            HwaMaskedDebugPrint(kFlashMask, "ERROR 0x%X: Cannot get module %d from image\n", status, module);
            break;
        }
        // The patched module is a copy: the caller's image stays as it was given.
        std::optional<Block> patched;
        if (module == LORVO_NVM_MODULE_14 && (moduleFlags & HWA_LORVO_UPDATE_ALLOW_WORKAROUND) != 0) {
            char version[kVersionTextBytes] = {};
            status = HwaGetFirmwareVersion(handle, version);
            if (status != HWA_SUCCESS) {
                break;
            }
            version[kVersionTextBytes - 1] = '\0';
            if (std::strncmp(version, kWorkaroundFirmware, kWorkaroundFirmwareChars) == 0) {
                HwaMaskedDebugPrint(kFlashMask,
                                    "Velt FW version alpha 2 or alpha 2.1 or Vesp alpha detected");
                moduleFlags =
                    (moduleFlags & ~HWA_LORVO_UPDATE_ALLOW_WORKAROUND) | HWA_LORVO_UPDATE_PRESERVE_NONE;
                flags = (flags & ~HWA_LORVO_UPDATE_ALLOW_WORKAROUND) | HWA_LORVO_UPDATE_PRESERVE_NONE;
                workaround = true;
                patched.emplace(moduleSize);
                if (!patched->Ok()) {
                    status = HWA_RESOURCE_ALLOCATION_FAILED;
                    break;
                }
                std::memcpy(patched->Bytes(), data, moduleSize);
                data = patched->Bytes();
                status = _HwaLorvoApplyUpdateWorkaround(handle, data, moduleSize);
                if (status != HWA_SUCCESS) {
                    break;
                }
            }
        }
        status = _HwaLorvoUpdateFlashModuleEx(handle, module, 0, data, moduleSize, moduleFlags);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "ERROR 0x%X: Failed updating module %d\n", status, module);
            break;
        }
        Report(progress, i + 1, count);
    }
    if (status == HWA_SUCCESS && workaround) {
        status = _HwaLorvoUpdateShadowRamSwChecksum(handle);
    }
    if (status == HWA_SUCCESS) {
        u32 recovery = HWA_LORVO_RECOVERY_NONE;
        status = HwaGetFirmwareRecoveryMode(handle, &recovery);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "Can't get reocovery mode type.\n");
        } else if (recovery != HWA_LORVO_RECOVERY_NONE) {
            HwaMaskedDebugPrint(kFlashMask, "Recovery mode detected, skipping activation.\n");
        } else {
            u32 activate = flags & ~kActivationFlags;
            for (u32 i = 0; i < count; i++) {
                activate |= ActivationOf(modules[i]);
            }
            status = _HwaLorvoWriteActivate(handle, activate);
        }
    }
    if (status != HWA_SUCCESS) {
        return status;
    }
    switch (iface->RequiredResetType) {
    case HWA_LORVO_RESET_POWER_CYCLE:
        return HWA_POWER_CYCLE_NEEDED;
    case HWA_LORVO_RESET_REBOOT:
        return HWA_REBOOT_NEEDED;
    default:
        return HWA_SUCCESS;
    }
}

HWA_STATUS _HwaLorvoValidateImageForUpdate(HWA_ADAPTER_HANDLE handle, u32 mask, u8* image, u32 size) {
    HwaMaskedDebugPrint(kTraceMask, "Entering %s\n", __func__);
    if (_HwaLorvoInterfaceOf(handle) == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    return ValidateImage(handle, mask, image, size);
}

HWA_STATUS _HwaLorvoVerifyNvm(HWA_ADAPTER_HANDLE handle, u8* image, u32 size, s32* failingModule, u32* detail,
                              HWA_PROGRESS_CALLBACK progress) {
    HwaMaskedDebugPrint(kTraceMask, "Entering %s\n", __func__);
    if (image == NULL || size == 0) {
        return HWA_PARAMETER_INVALID;
    }
    HwaLorvoToolsQueueClaim tools(handle);
    if (tools.Status() != HWA_SUCCESS) {
        return tools.Status();
    }
    u32 start = 0;
    HWA_STATUS status = _HwaLorvoGetFlashVerifyStartOffset(handle, image, size, &start);
    if (status != HWA_SUCCESS) {
        return status;
    }
    if (start >= size) {
        return HWA_FLASH_IMAGE_BAD;
    }
    u32 modules[kLastModule] = {};
    const u32 count = ListModules(handle, 0, modules);
    u32 difference = 0;
    for (u32 i = 0; i < count; i++) {
        status = _HwaGenericVerifyNvmModule(handle, image + start, size - start, modules[i],
                                            detail != NULL ? detail : &difference, NULL);
        if (status != HWA_SUCCESS) {
            if (failingModule != NULL) {
                *failingModule = static_cast<s32>(modules[i]);
            }
            HwaMaskedDebugPrint(kFlashMask, "ERROR: module %d verification failed 0x%X\n", modules[i],
                                status);
            return status;
        }
        Report(progress, i + 1, count);
    }
    return HWA_SUCCESS;
}

// ---- minimum security revision ----------------------------------------------------------------------------

namespace {

// The running module's security revision: module 14's header at its start, module 7's in its last 660
// bytes.
HWA_STATUS RunningSecurityRevision(HWA_ADAPTER_HANDLE handle, u32 module, u32* revision) {
    u32 base = 0;
    if (module == LORVO_NVM_MODULE_OROM) {
        u32 size = 0;
        const HWA_STATUS status = HwaGetFlashModuleSize(handle, module, &size);
        if (status != HWA_SUCCESS || size < LORVO_SIGNED_HDR_BYTES) {
            const HWA_STATUS failed = status != HWA_SUCCESS ? status : HWA_FLASH_IMAGE_BAD;
            HwaMaskedDebugPrint(kFlashMask, "ERROR 0x%X: Could not read module %d size\n", failed, module);
            return failed;
        }
        base = size - LORVO_SIGNED_HDR_BYTES;
    }
    u8 bytes[4] = {};
    const HWA_STATUS status =
        HwaReadFlashModule(handle, module, base + LORVO_SIGNED_HDR_SECURITY_REV, bytes, 4);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR 0x%X: Could not read module %d Security Revision\n", status,
                            module);
        return status;
    }
    *revision = lorvo_buf_get32(bytes);
    return HWA_SUCCESS;
}

u32 StoredRevision(const u16* words, u32 at) {
    return words[at] | static_cast<u32>(words[at + 1]) << 16;
}

void StoreRevision(u16* words, u32 at, u32 revision) {
    words[at] = static_cast<u16>(revision);
    words[at + 1] = static_cast<u16>(revision >> 16);
}

// Writes shadow-RAM words with the special update (the minimum-security-revision field), in pieces that
// stay inside one sector, each waited for.
HWA_STATUS WriteMinSecRevWords(HWA_ADAPTER_HANDLE handle, lorvo_hw* hw, u32 offset, u32 count, u16* words) {
    for (u32 done = 0; done < count;) {
        const u32 at = offset + done;
        const u32 room = LORVO_SR_SECTOR_WORDS - at % LORVO_SR_SECTOR_WORDS;
        const u32 piece = count - done < room ? count - done : room;
        u8 bytes[2 * HWA_LORVO_MIN_SEC_REV_WORDS] = {};
        for (u32 i = 0; i < piece; i++) {
            lorvo_buf_put16(bytes + 2 * i, words[done + i]);
        }
        const lorvo_status sent = lorvo_aq_update_nvm(
            hw, LORVO_SR_MODULE_ID, at * 2u, static_cast<u16>(piece * 2u), bytes, FALSE, TRUE, 0, NULL);
        if (sent != LORVO_SUCCESS) {
            HwaMaskedDebugPrintWithLocation(
                kFlashMask, __func__, __LINE__, "Admin Queue command failed: %s (%s)\n",
                _HwaLorvoGetStatusString(sent), _HwaLorvoGetLastAqErrorString(handle));
            return HWA_ADMIN_QUEUE_COMMAND_FAILED;
        }
        const HWA_STATUS status = _HwaLorvoWaitForNvmCommandCompletion(handle, LORVO_SR_MODULE_ID, at * 2u,
                                                                       static_cast<u16>(piece * 2u));
        if (status != HWA_SUCCESS) {
            return status;
        }
        done += piece;
    }
    return HWA_SUCCESS;
}

} // namespace

HWA_STATUS _HwaLorvoUpdateMinimalSecurityRevision(HWA_ADAPTER_HANDLE handle, u64 flags) {
    HwaMaskedDebugPrint(kTraceMask, "Entering %s\n", __func__);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    constexpr u64 kModules = HWA_LORVO_MIN_SEC_REV_MODULE7 | HWA_LORVO_MIN_SEC_REV_MODULE14;
    if ((flags & ~kModules) != 0) {
        HwaMaskedDebugPrint(kFlashMask, "Modules passed to function as an argument are not supported \n");
        return HWA_PARAMETER_INVALID;
    }
    if ((flags & kModules) == 0) {
        HwaMaskedDebugPrint(kFlashMask,
                            "Any of supported modules weren't passed to function as an argument\n");
        return HWA_PARAMETER_INVALID;
    }
    HwaLorvoToolsQueueClaim tools(handle);
    if (tools.Status() != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Could not acquire Tools Q \n");
        return tools.Status();
    }
    // Said when the tools queue goes back, after the ownership taken below.
    struct ToolsQueueNote {
        ~ToolsQueueNote() { HwaMaskedDebugPrint(kFlashMask, "Releasing Tools Q\n"); }
    } note;
    WriteOwnership ownership(handle);
    HWA_STATUS status = ownership.Take();
    if (status != HWA_SUCCESS) {
        return status;
    }
    const u32 type = HWA_LORVO_PFA_TLV_MIN_SEC_REV;
    u32 offset = 0;
    status = HwaGetPfaSubmoduleOffset(handle, type, NULL, 0, &offset);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR 0x%X: Could not read TLV offset for ID 0x%X \n", status, type);
        return status;
    }
    u32 words = 0;
    status = HwaGetPfaSubmoduleSize(handle, type, NULL, 0, &words);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR 0x%X: Could not read TLV size for ID 0x%X \n", status, type);
        return status;
    }
    if (words < HWA_LORVO_MIN_SEC_REV_WORDS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Incorrect TlvSize for ID 0x%X\n", type);
        return HWA_MIN_SEC_REV_NOT_UPDATED;
    }
    // Only the words this operation knows are read and written back; the rest of the TLV is left alone.
    Block value(HWA_LORVO_MIN_SEC_REV_WORDS * 2u);
    if (!value.Ok()) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Could not allocate memory for TLV ID 0x%X \n", type);
        return HWA_RESOURCE_ALLOCATION_FAILED;
    }
    u16* tlv = value.Words();
    status = HwaReadEepromBuffer16(handle, offset, HWA_LORVO_MIN_SEC_REV_WORDS, tlv);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR 0x%X: Could not read TLV value for ID 0x%X \n", status, type);
        return status;
    }
    bool raise = false;
    struct Target {
        u64 Flag;
        u32 Module;
        u32 Word;
        u16 SetBit;
    };
    constexpr Target kTargets[] = {
        {HWA_LORVO_MIN_SEC_REV_MODULE14, LORVO_NVM_MODULE_14, kMinSecRevModule14Word, kMinSecRevModule14Set},
        {HWA_LORVO_MIN_SEC_REV_MODULE7, LORVO_NVM_MODULE_OROM, kMinSecRevModule7Word, kMinSecRevModule7Set},
    };
    for (const Target& target : kTargets) {
        if ((flags & target.Flag) == 0) {
            continue;
        }
        u32 running = 0;
        status = RunningSecurityRevision(handle, target.Module, &running);
        if (status != HWA_SUCCESS) {
            return status;
        }
        if (running >= StoredRevision(tlv, target.Word)) {
            HwaMaskedDebugPrint(kFlashMask, "MinSecRev will be updated for module %d\n", target.Module);
            tlv[kMinSecRevFlagsWord] = static_cast<u16>(tlv[kMinSecRevFlagsWord] | target.SetBit);
            StoreRevision(tlv, target.Word, running);
            raise = true;
        }
    }
    if (!raise) {
        HwaMaskedDebugPrint(kFlashMask, "Sec Rev won't be updated for any module\n");
        return HWA_MIN_SEC_REV_NOT_UPDATED;
    }
    status = WriteMinSecRevWords(handle, &iface->Hw, offset, HWA_LORVO_MIN_SEC_REV_WORDS, tlv);
    if (status != HWA_SUCCESS) {
        return status;
    }
    status = HwaUpdateEepromChecksum(handle);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Failed to update checksum \n");
    }
    return ownership.Finish(status);
}

// ---- image buffers ----------------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoApplyUpdateWorkaround(HWA_ADAPTER_HANDLE handle, u8* module14, u32 size) {
    if (module14 == NULL || size == 0) {
        HwaMaskedDebugPrint(kFlashMask, "Invalid argument");
        return HWA_PARAMETER_INVALID;
    }
    if (size <= LORVO_IMAGE_MOD14_SR_OFFSET) {
        return HWA_EEPROM_IMAGE_BAD;
    }
    // The module's shadow-RAM image, as words (the module's bytes may lie at any alignment).
    const u32 imageWords = (size - LORVO_IMAGE_MOD14_SR_OFFSET) / 2u;
    Block image(imageWords * 2u);
    if (!image.Ok()) {
        return HWA_NOT_ENOUGH_SPACE;
    }
    for (u32 i = 0; i < imageWords; i++) {
        image.Words()[i] = lorvo_buf_get16(module14 + LORVO_IMAGE_MOD14_SR_OFFSET + 2u * i);
    }
    // Each PFA is read once, into a block of the length that read found.
    u16 deviceLength = 0;
    u16* deviceWords = NULL;
    HWA_STATUS status = _HwaLorvoCopyPfaArea(handle, NULL, 0, &deviceLength, &deviceWords);
    if (status != HWA_SUCCESS) {
        return status;
    }
    Block devicePfa(deviceWords);
    u16 imageLength = 0;
    u16* imageWordsCopy = NULL;
    status = _HwaLorvoCopyPfaArea(handle, image.Words(), imageWords, &imageLength, &imageWordsCopy);
    if (status != HWA_SUCCESS) {
        return status;
    }
    Block imagePfa(imageWordsCopy);
    for (u16 type : kWorkaroundTlvs) {
        u16* deviceData = NULL;
        u16 deviceWords = 0;
        status = _HwaLorvoFindPfaSubmoduleInBuffer(handle, type, devicePfa.Words(), deviceLength, &deviceData,
                                                   &deviceWords);
        if (status != HWA_SUCCESS || deviceWords == 0) {
            return status;
        }
        u16 imageTlvWords = 0;
        status = _HwaLorvoFindPfaSubmoduleInBuffer(handle, type, imagePfa.Words(), imageLength, NULL,
                                                   &imageTlvWords);
        if (status != HWA_SUCCESS || imageTlvWords == 0) {
            return status;
        }
        if (imageTlvWords != deviceWords) {
            return HWA_EEPROM_IMAGE_BAD;
        }
        u32 dataOffset = 0;
        status = _HwaLorvoGetPfaSubmoduleOffset(handle, type, image.Words(), imageWords, &dataOffset);
        if (status != HWA_SUCCESS) {
            return status;
        }
        if (LORVO_IMAGE_MOD14_SR_OFFSET + 2ull * (static_cast<u64>(dataOffset) + deviceWords) > size) {
            return HWA_EEPROM_IMAGE_BAD;
        }
        for (u32 i = 0; i < deviceWords; i++) {
            lorvo_buf_put16(module14 + LORVO_IMAGE_MOD14_SR_OFFSET + 2u * (dataOffset + i), deviceData[i]);
        }
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoUpdateChecksumInBuffer(HWA_ADAPTER_HANDLE handle, u8* image, u32 size) {
    u8* bank = NULL;
    u32 bankBytes = 0;
    const HWA_STATUS status =
        _HwaLorvoGetModuleFromComboImage(handle, LORVO_NVM_MODULE_SR, image, size, &bank, &bankBytes);
    if (status != HWA_SUCCESS || bank == NULL) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Failed to get active ShadowRam\n");
        return status != HWA_SUCCESS ? status : HWA_FLASH_IMAGE_BAD;
    }
    // The firmware counts the words of its shadow RAM, which may be smaller than the bank: a checksum over
    // the erased rest of the bank would not verify on the device.
    u32 words = bankBytes / 2u;
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface != NULL && iface->ShadowRamSize != 0 && iface->ShadowRamSize / 2u < words) {
        words = iface->ShadowRamSize / 2u;
    }
    const u32 area1 = lorvo_buf_get16(bank + 2u * LORVO_SR_VPD_PTR);
    const u32 area2 = lorvo_buf_get16(bank + 2u * LORVO_SR_PCIE_ALT_AUTO_LOAD_PTR);
    if (area1 + LORVO_SR_EXCLUDED_AREA_WORDS > words || area2 + LORVO_SR_EXCLUDED_AREA_WORDS > words) {
        HwaMaskedDebugPrint(kFlashMask, "Warning: No VPD or/and ALT AUTO LOAD pointers in image\n");
    }
    u16 sum = 0;
    for (u32 i = 0; i < words; i++) {
        if (lorvo_sr_word_counted(i, area1, area2)) {
            sum = static_cast<u16>(sum + lorvo_buf_get16(bank + 2u * i));
        }
    }
    lorvo_buf_put16(bank + 2u * LORVO_SR_SW_CHECKSUM_WORD, static_cast<u16>(LORVO_SR_SW_CHECKSUM_BASE - sum));
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoGetFlashImageType(void* image, u32 length, u32* type) {
    if (image == NULL || type == NULL || length < sizeof(kHeaderedImageMarker)) {
        return HWA_PARAMETER_INVALID;
    }
    *type = std::memcmp(image, kHeaderedImageMarker, sizeof(kHeaderedImageMarker)) == 0
                ? LORVO_IMAGE_TYPE_HEADERED
                : kImageTypeOther;
    return HWA_SUCCESS;
}

// ---- switches ---------------------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoSetPxeMode(HWA_ADAPTER_HANDLE handle, BOOLEAN enable) {
    if (enable) {
        HwaMaskedDebugPrintWithLocation(kPxeMask, __FILE__, __LINE__,
                                        "Cannot enable PXE mode - Feature not supported");
        return HWA_NOT_SUPPORTED_IN_CURRENT_MODE;
    }
    if (_HwaLorvoInterfaceOf(handle) == NULL) {
        HwaMaskedDebugPrintWithLocation(kPxeMask, __FILE__, __LINE__,
                                        "Cannot disable PXE mode - Handle is invalid");
        return HWA_PARAMETER_INVALID;
    }
    const HWA_STATUS status = _HwaLorvoWriteMacRegister32(handle, LORVO_PXE_MODE, 1u);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrintWithLocation(kPxeMask, __FILE__, __LINE__,
                                        "Cannot disable PXE mode - Write error %s", HwaGetStatusText(status));
    }
    return status;
}

HWA_STATUS _HwaLorvoSetPhyDebugMode(HWA_ADAPTER_HANDLE handle, BOOLEAN enable, BOOLEAN extended) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u8 mode = 0;
    if (enable) {
        mode = extended ? kPhyDebugExtended : kPhyDebugOn;
    }
    HwaLorvoToolsQueueClaim tools(handle);
    if (tools.Status() != HWA_SUCCESS) {
        return tools.Status();
    }
    const u8 port = static_cast<u8>(HwaGetPortNumber(handle));
    return lorvo_aq_phy_debug_mode(&iface->Hw, port, mode, 0, NULL) == LORVO_SUCCESS
               ? HWA_SUCCESS
               : HWA_ADMIN_QUEUE_COMMAND_FAILED;
}

// ---- operation records for the fill ----------------------------------------------------------------------

HWA_PARTIAL_TABLE_BEGIN
const HWA_ADAPTER_FUNCTIONS _HwaLorvoImageCheckOperations = {
    .GetFlashImageType = _HwaLorvoGetFlashImageType,
    .ValidateImageForUpdate = _HwaLorvoValidateImageForUpdate,
    .UpdateMinimalSecurityRevision = _HwaLorvoUpdateMinimalSecurityRevision,
};

const HWA_ADAPTER_FUNCTIONS _HwaLorvoFlashUpdateOperations = {
    .UpdateFlashModule = _HwaLorvoUpdateFlashModule,
    .WriteSharedFlashImageEx = _HwaLorvoWriteSharedFlashImageEx,
    .VerifyNvm = _HwaLorvoVerifyNvm,
};
HWA_PARTIAL_TABLE_END
