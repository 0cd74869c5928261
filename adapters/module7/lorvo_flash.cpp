// The 100-gigabit family's NVM map, flash ownership, flash reads through the NVM read command and the
// adapter MAC address.
#include "lorvo_flash.h"

#include <cstring>

#include "device_api.h"
#include "device_api2.h"
#include "devicegen_i.h"
#include "hwadebug.h"
#include "hwaflash.h"
#include "hwaprim.h"
#include "lorvo_toolsq.h"
#include "shared/lorvo_cmd.h"
#include "shared/lorvo_common.h"

namespace {

// Locates modules in the flash or in an image, guards flash access with firmware ownership and
// reads the flash through the NVM read command. Layout lookups find the valid shadow-RAM bank or
// read pointer, size and control words, which together give the offset of a module's current copy.
// Reads claim the tools queue first and flash ownership second, and HwaLorvoFlashAccess gives them
// back in reverse. The adapter's FlashOwnershipHeld state ties the acquire, take, give-back and
// release functions together, so that a refused release can be sent again. Many calls go through
// the device layer's Hwa functions rather than straight to the family's own.
constexpr HWA_DEBUG_MASK kFlashMask = HWA_DEBUG_FLASH;
constexpr HWA_DEBUG_MASK kFlashErrorMask = HWA_DEBUG_ERRORS | HWA_DEBUG_FLASH;
constexpr u32 kMacAddressBytes = 6;
// The MAC-address read answers one 8-byte entry per address: room for the LAN entry and one more, or for
// every port's entry on the switch-mode device.
constexpr u16 kMacReadBytes = 16;
// The whole-flash read reports progress at offsets that are multiples of this.
constexpr u32 kProgressStep = 10000;
constexpr u32 kPercent = 100;

// The updatable modules: where their pointer and size words are, which control-word bit selects their
// second copy, and whether they carry a signed header.
struct ModuleRow {
    u32 Module;
    // Besides locating the module, this word number serves as the type id of the read command in
    // _HwaLorvoReadFlashModule.
    u8 PointerWord;
    // The word it names counts 4-KB sectors, not bytes or words.
    u8 SizeWord;
    // When this control-word bit is set, the current copy is the second one, which starts right
    // where the first ends.
    u16 SecondCopyBit;
    bool Signed;
};
// A row here makes a module supported by the lookups below. Module 0 has no row because it is a
// bank, found by its mark instead of by a pointer, so each function treats it separately.
constexpr ModuleRow kModules[] = {
    {LORVO_NVM_MODULE_OROM, LORVO_SR_OROM_PTR, LORVO_SR_OROM_SIZE, LORVO_NVM_CTRL_OROM_BANK, true},
    {LORVO_NVM_MODULE_13, LORVO_SR_MOD13_PTR, LORVO_SR_MOD13_SIZE, LORVO_NVM_CTRL_MOD13_BANK, false},
    {LORVO_NVM_MODULE_14, LORVO_SR_MOD14_PTR, LORVO_SR_MOD14_SIZE, LORVO_NVM_CTRL_MOD14_BANK, true},
};

// Returns NULL for module 0 as well as for unknown modules. Callers that use the result unchecked
// must have passed Supported and dealt with module 0 first.
const ModuleRow* ModuleOf(u32 module) {
    for (const ModuleRow& row : kModules) {
        if (row.Module == module) {
            return &row;
        }
    }
    return NULL;
}

bool Supported(u32 module) {
    return module == LORVO_NVM_MODULE_SR || ModuleOf(module) != NULL;
}

// A module pointer word as a byte offset.
u32 PointerToOffset(u16 pointer) {
    // The flag bit selects the unit of the remaining bits. A value of 0x10 with the flag set means
    // 16 sectors, byte offset 0x10000; without the flag it means 16 words, byte offset 0x20.
    if ((pointer & LORVO_NVM_PTR_4K_UNITS) != 0) {
        return (pointer & LORVO_NVM_PTR_VALUE_MASK) * LORVO_NVM_SECTOR_BYTES;
    }
    return static_cast<u32>(pointer) * 2u;
}

bool BankMarked(u16 word0) {
    return (word0 & LORVO_NVM_BANK_VALID_MASK) == LORVO_NVM_BANK_VALID;
}

// The valid bank from the two banks' word 0.
HWA_STATUS PickBank(u16 bank0, u16 bank1, u32* offset) {
    // Exactly one bank must carry the mark. With both or neither marked there is no way to tell
    // which is current, so the call fails and `offset` is not written.
    const bool valid0 = BankMarked(bank0);
    const bool valid1 = BankMarked(bank1);
    if (valid0 && !valid1) {
        *offset = LORVO_NVM_BANK0_OFFSET;
        return HWA_SUCCESS;
    }
    if (valid1 && !valid0) {
        *offset = LORVO_NVM_BANK1_OFFSET;
        return HWA_SUCCESS;
    }
    HwaMaskedDebugPrint(kFlashMask, "ERROR: both banks marked %s\n", valid0 ? "valid" : "not valid");
    return HWA_FLASH_INDEX_BAD;
}

u16 ImageWord(const u8* image, u32 offset) {
    return lorvo_buf_get16(image + offset);
}

// A word of the image's valid bank; the caller has checked that the image holds it.
bool ImageBankWord(const u8* image, u32 length, u32 bank, u32 word, u16* value) {
    // Word numbers become byte offsets: word 0x18 lies 0x30 bytes into the bank. Both bytes must
    // be inside the image, so the last position accepted is length - 2.
    const u32 at = bank + word * 2u;
    if (at + 2u > length) {
        return false;
    }
    *value = ImageWord(image, at);
    return true;
}

// The size of one copy of a module, its size word read through `readWord` (module 0 is a bank).
template <typename ReadWord> HWA_STATUS ModuleSize(u32 module, u32* size, ReadWord readWord) {
    // The reader is a parameter so that the device and image variants share one rule: the device
    // passes an EEPROM read, the image a lookup in its valid bank. A reader's error is returned
    // unchanged and `size` is then left alone.
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    if (module == LORVO_NVM_MODULE_SR) {
        *size = LORVO_NVM_BANK_SIZE;
        return HWA_SUCCESS;
    }
    const ModuleRow* row = ModuleOf(module);
    if (row == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u16 word = 0;
    // The word read here is scaled by the sector size: 0x20 gives 0x20000 bytes, the length of one
    // copy and not of both.
    const HWA_STATUS status = readWord(row->SizeWord, &word);
    if (status != HWA_SUCCESS) {
        return status;
    }
    *size = static_cast<u32>(word) * LORVO_NVM_SECTOR_BYTES;
    return HWA_SUCCESS;
}

bool HandleValid(HWA_ADAPTER_HANDLE handle) {
    if (_HwaLorvoInterfaceOf(handle) == NULL) {
        HwaMaskedDebugPrintWithLocation(HWA_DEBUG_ERRORS | kFlashMask, __FILE__, __LINE__,
                                        "Adapter handle is not correct: %p\n", handle);
        return false;
    }
    return true;
}

// The library code of a refused NVM resource request or release, with its message: busy when the firmware
// answered "not permitted".
HWA_STATUS ResourceFailure(HWA_ADAPTER_HANDLE handle, HWA_LORVO_ADAPTER_INTERFACE* iface, const char* call,
                           lorvo_status status) {
    HwaMaskedDebugPrint(kFlashErrorMask, "%s failed - LORVO STATUS: '%s', last SQ status: '%s'\n", call,
                        _HwaLorvoGetStatusString(status), _HwaLorvoGetLastAqErrorString(handle));
    // The decision rests on the firmware's last answer on the queue, not on `status`, so no other
    // admin command may be sent between the refused call and this line.
    return iface->Hw.cq[0].sq_last_status == LORVO_AQ_RC_EPERM ? HWA_RESOURCE_BUSY
                                                               : HWA_ADMIN_QUEUE_COMMAND_FAILED;
}

using ToolsQueueClaim = HwaLorvoToolsQueueClaim;

// Runs a MAC-address command under a tools-queue claim: 0xC86A2019 when the command fails.
template <typename Command>
HWA_STATUS MacAddressCommand(HWA_ADAPTER_HANDLE handle, const u8* address, Command command) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (address == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The claim is a named local so that it lasts until the function returns and covers the
    // command below.
    const ToolsQueueClaim tools(handle);
    if (tools.Status() != HWA_SUCCESS) {
        return tools.Status();
    }
    return command(&iface->Hw) == LORVO_SUCCESS ? HWA_SUCCESS : HWA_HARDWARE_FAILURE;
}

// The frame the ownership acquire and release share: the handle check, the skip when there is nothing to
// do (ownership held for an acquire, not held for a release), blank-flash mode, which needs none, and the
// tools-queue claim around `step`, which talks to the firmware.
template <typename Step> HWA_STATUS OwnershipStep(HWA_ADAPTER_HANDLE handle, bool acquire, Step step) {
    if (!HandleValid(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (acquire && iface->FlashOwnershipHeld == HWA_LORVO_OWNERSHIP_RELEASE_OWED) {
        // The firmware never took back the last release: the resource is this adapter's already.
        iface->FlashOwnershipHeld = HWA_LORVO_OWNERSHIP_HELD;
        return HWA_SUCCESS;
    }
    // One comparison serves both directions. Acquiring while held and releasing while none is held
    // are skipped. A release while one is still owed differs from `acquire` and goes on, which is
    // how a refused release reaches the firmware again.
    if ((iface->FlashOwnershipHeld != HWA_LORVO_OWNERSHIP_NONE) == acquire) {
        HwaMaskedDebugPrint(kFlashMask, acquire ? "Flash ownership already taken - skipping\n"
                                                : "Flash ownership not taken - skipping\n");
        return HWA_SUCCESS;
    }
    // Success here leaves FlashOwnershipHeld at none, so a later release finds nothing to give
    // back and is skipped too.
    if (_HwaLorvoGetNvmProgrammingMode(handle) == HWA_LORVO_NVM_MODE_BLANK) {
        HwaMaskedDebugPrint(kFlashMask, "Blank flash mode detected - flash ownership is not required\n");
        return HWA_SUCCESS;
    }
    const ToolsQueueClaim tools(handle);
    if (tools.Status() != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashErrorMask, "Acquiring Tools Q failed.");
        return tools.Status();
    }
    return step(iface);
}

// Reads `bytes` bytes at a flash offset through the NVM read command.
HWA_STATUS ReadFlashBytes(HWA_ADAPTER_HANDLE handle, u32 offset, u8* data, u16 bytes) {
    // Works with or without ownership taken beforehand. If the caller already holds it, the access
    // object takes nothing and leaves it in place; otherwise it is taken and given back around
    // this one read.
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    HwaLorvoFlashAccess access(handle, FALSE);
    if (access.Status() != HWA_SUCCESS) {
        return access.Status();
    }
    // The shadow-RAM module id makes `offset` count from the start of the flash. TRUE marks this
    // as the last command of the read, since the whole request goes out in one piece.
    if (lorvo_aq_read_nvm(&iface->Hw, LORVO_SR_MODULE_ID, offset, bytes, data, TRUE, NULL) != LORVO_SUCCESS) {
        return HWA_FLASH_READ_FAILED;
    }
    return HWA_SUCCESS;
}

} // namespace

// ---- claims around one operation ------------------------------------------------------------------------

HwaLorvoFlashAccess::HwaLorvoFlashAccess(HWA_ADAPTER_HANDLE handle, BOOLEAN write) : handle_(handle) {
    // Each step is recorded as soon as it succeeds. If ownership is refused, toolsQueue_ is
    // already set, so the destructor still gives the queue back, while status_ carries the refusal
    // to the caller.
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        status_ = HWA_ADAPTER_HANDLE_INVALID;
        return;
    }
    status_ = _HwaLorvoAcquireToolsAq(handle);
    if (status_ != HWA_SUCCESS) {
        return;
    }
    toolsQueue_ = true;
    BOOLEAN taken = FALSE;
    status_ = _HwaLorvoTakeFlashOwnership(handle, write, &taken);
    flash_ = taken != FALSE;
}

// Lets a caller see the result of the release, which the destructor discards. The flag is cleared
// first, so the destructor does not repeat the release even when this one failed;
// _HwaLorvoGiveBackFlashOwnership records that case as owed.
HWA_STATUS HwaLorvoFlashAccess::Release() {
    if (!flash_) {
        return HWA_SUCCESS;
    }
    flash_ = false;
    return _HwaLorvoGiveBackFlashOwnership(handle_);
}

// Ownership goes back before the queue, because releasing it sends a firmware command that should
// run while the queue is still claimed.
HwaLorvoFlashAccess::~HwaLorvoFlashAccess() {
    (void)Release();
    if (toolsQueue_) {
        (void)_HwaLorvoReleaseToolsAq(handle_);
    }
}

// ---- adapter MAC address ---------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoReadAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u8* macAddress) {
    // Type 0 is the LAN address. The read goes through the device layer's EEPROM operation, unlike
    // the Aq variant below, which asks the firmware directly.
    return HwaReadMacAddressFromEeprom(handle, 0, macAddress);
}

HWA_STATUS _HwaLorvoSetAdapterMacAddress(HWA_ADAPTER_HANDLE handle, u32 index, u8* address) {
    (void)index;
    // The index has no influence: whatever the caller passes, the LAN address is the one written.
    return HwaWriteMacAddressToEeprom(handle, 0, address);
}

HWA_STATUS _HwaLorvoReadAdapterMacAddressAq(HWA_ADAPTER_HANDLE handle, u8* macAddress) {
    return MacAddressCommand(handle, macAddress, [&](lorvo_hw* hw) {
        // The buffer has the switch-mode size in both cases, while `bytes` tells the firmware how
        // much of it to use. The entries are not parsed here: the address is copied from
        // port_info[0], which the fetch is relied on to have updated, and only after success.
        u8 entries[LORVO_MAC_READ_SWITCH_BYTES] = {};
        const u16 bytes = hw->mac_type_2_dev ? static_cast<u16>(LORVO_MAC_READ_SWITCH_BYTES) : kMacReadBytes;
        const lorvo_status status = lorvo_aq_fetch_mac_addrs(hw, entries, bytes, NULL);
        if (status == LORVO_SUCCESS) {
            std::memcpy(macAddress, hw->port_info[0].mac_addr, kMacAddressBytes);
        }
        return status;
    });
}

HWA_STATUS _HwaLorvoSetAdapterMacAddressAq(HWA_ADAPTER_HANDLE handle, u32 index, u8* address) {
    (void)index;
    return MacAddressCommand(handle, address, [&](lorvo_hw* hw) {
        // Without port information the command addresses port 0. The index argument plays no part
        // in choosing the port.
        const u8 port = hw->port_info != NULL ? hw->port_info[0].virt_port : 0;
        return lorvo_aq_store_mac_addr(hw, address, port, 0, NULL);
    });
}

// ---- layout ----------------------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoGetShadowRamValidBankOffset(HWA_ADAPTER_HANDLE handle, u32* offset) {
    // Supplies the device layer's 16-bit flash read; the function below does the work with
    // whatever reader it is given.
    return _HwaLorvoValidBankOffsetThrough(handle, HwaReadFlash16, offset);
}

// The reader is called with byte offsets into the flash. Both banks are read before either is
// judged, since one valid mark decides nothing until the other is known to be absent, and a failed
// read of either bank fails the call.
HWA_STATUS _HwaLorvoValidBankOffsetThrough(HWA_ADAPTER_HANDLE handle, HwaLorvoFlashRead16 read16,
                                           u32* offset) {
    if (offset == NULL) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Invalid parameter\n");
        return HWA_PARAMETER_INVALID;
    }
    u16 bank0 = 0;
    u16 bank1 = 0;
    HWA_STATUS status = read16(handle, LORVO_NVM_BANK0_OFFSET, &bank0);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Flash read failed\n");
        return status;
    }
    status = read16(handle, LORVO_NVM_BANK1_OFFSET, &bank1);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: flash read failed\n");
        return status;
    }
    return PickBank(bank0, bank1, offset);
}

HWA_STATUS _HwaLorvoGetShadowRamValidBankOffsetFromImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                                         u32* offset) {
    (void)handle;
    if (image == NULL || length == 0 || offset == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Both bank marks must lie inside the image.
    if (length < LORVO_IMAGE_MIN_BYTES) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Image of %u bytes is too short for the shadow RAM banks\n",
                            length);
        return HWA_FLASH_IMAGE_BAD;
    }
    // ImageWord checks no bounds, so the length test above has to stay ahead of these two reads.
    return PickBank(ImageWord(image, LORVO_NVM_BANK0_OFFSET), ImageWord(image, LORVO_NVM_BANK1_OFFSET),
                    offset);
}

BOOLEAN _HwaLorvoIsFlashModuleSupported(HWA_ADAPTER_HANDLE handle, u32 module) {
    (void)handle;
    return Supported(module) ? TRUE : FALSE;
}

BOOLEAN _HwaLorvoIsFlashModuleSigned(HWA_ADAPTER_HANDLE handle, u32 module) {
    (void)handle;
    // Module 0 has no row and so answers FALSE here, although it is a supported module.
    const ModuleRow* row = ModuleOf(module);
    return row != NULL && row->Signed ? TRUE : FALSE;
}

HWA_STATUS _HwaLorvoGetFlashVerifyStartOffset(HWA_ADAPTER_HANDLE handle, u8* image, u32 length, u32* offset) {
    if (!HandleValid(handle)) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (image == NULL || length == 0 || offset == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 type = 0;
    // The image type decides where comparison starts: a headered image begins after its header,
    // any other type at byte 0. A failure to determine the type is passed on with `offset`
    // unwritten.
    const HWA_STATUS status = HwaGetFlashImageType(handle, image, length, &type);
    if (status != HWA_SUCCESS) {
        return status;
    }
    *offset = type == LORVO_IMAGE_TYPE_HEADERED ? LORVO_IMAGE_HEADER_BYTES : 0u;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoGetFlashModulePointerOffset(HWA_ADAPTER_HANDLE handle, u32 module, u8* pointerWord) {
    (void)handle;
    // Module 0 is refused because it has no pointer word; callers handle it before coming here.
    const ModuleRow* row = ModuleOf(module);
    if (row == NULL || pointerWord == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *pointerWord = row->PointerWord;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoGetFlashModuleSize(HWA_ADAPTER_HANDLE handle, u32 module, u32* size) {
    // The size word comes from the EEPROM words the device serves, so it describes the device's
    // present layout and not that of an image about to be written.
    return ModuleSize(module, size,
                      [&](u32 word, u16* value) { return HwaReadEeprom16(handle, word, value); });
}

HWA_STATUS _HwaLorvoGetFlashModuleOffset(HWA_ADAPTER_HANDLE handle, u32 module, u32* offset) {
    if (!Supported(module) || offset == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The shadow RAM is located by its bank marks and needs none of the words read below. Handling
    // it first also guarantees that ModuleOf finds a row further down.
    if (module == LORVO_NVM_MODULE_SR) {
        const HWA_STATUS status = _HwaLorvoGetShadowRamValidBankOffset(handle, offset);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "ERROR: Failed to get Shadow Ram offset.\n");
        }
        return status;
    }
    u8 pointerWord = 0;
    HWA_STATUS status = HwaGetFlashModulePointerOffset(handle, module, &pointerWord);
    if (status != HWA_SUCCESS) {
        return status;
    }
    u16 pointer = 0;
    status = HwaReadEeprom16(handle, pointerWord, &pointer);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Failed to read module (%d) pointer\n", module);
        return status;
    }
    // The control word tells which of the two copies is current; the pointer word always names the
    // first.
    u16 control = 0;
    status = HwaReadEeprom16(handle, LORVO_SR_NVM_CTRL_WORD, &control);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Failed to read NVM Control Word.\n");
        return status;
    }
    u32 size = 0;
    status = HwaGetFlashModuleSize(handle, module, &size);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Failed to read Module size.\n");
        return status;
    }
    // The pointer is the device's word: an erased one, or one that puts the module's two copies over
    // the banks or past the flash's end, names no module of this flash.
    u32 flashSize = 0;
    // Computed in 64 bits so that adding both copies cannot wrap. With a first copy at 0x100000
    // and a size of 0x20000, the pair ends at 0x140000 and the flash must be at least that long.
    const u64 first = PointerToOffset(pointer);
    // The order of the tests matters: HwaGetFlashSize fills flashSize before the last comparison
    // reads it, and a failure to get the size counts as a bad pointer.
    if (pointer == LORVO_NVM_PTR_ERASED || first < 2ull * LORVO_NVM_BANK_SIZE ||
        HwaGetFlashSize(handle, &flashSize) != HWA_SUCCESS || first + 2ull * size > flashSize) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Module (%d) pointer 0x%X is outside the flash.\n", module,
                            pointer);
        return HWA_SHADOW_RAM_POINTERS_CORRUPTED;
    }
    u32 at = static_cast<u32>(first);
    // The second copy follows the first directly: 0x100000 plus a size of 0x20000 gives 0x120000
    // when the bit is set.
    if ((control & ModuleOf(module)->SecondCopyBit) != 0) {
        at += size;
    }
    *offset = at;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoGetFlashModuleSizeFromBuffer(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length,
                                                 u32* size) {
    // The reader finds the image's valid bank itself, which also rejects a NULL, empty or too
    // short image. For module 0 it is never called, because the size is then a constant and the
    // image is not looked at.
    return ModuleSize(module, size, [&](u32 word, u16* value) {
        u32 bank = 0;
        const HWA_STATUS status = _HwaLorvoGetShadowRamValidBankOffsetFromImage(handle, image, length, &bank);
        if (status != HWA_SUCCESS) {
            return status;
        }
        return ImageBankWord(image, length, bank, word, value) ? HWA_SUCCESS : HWA_FLASH_IMAGE_BAD;
    });
}

HWA_STATUS _HwaLorvoGetFlashModuleOffsetFromImage(HWA_ADAPTER_HANDLE handle, u8* image, u32 length,
                                                  u32 module, u32* offset) {
    if (!Supported(module) || offset == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 bank = 0;
    HWA_STATUS status = _HwaLorvoGetShadowRamValidBankOffsetFromImage(handle, image, length, &bank);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Failed to get Shadow Ram offset from image.\n");
        return status;
    }
    if (module == LORVO_NVM_MODULE_SR) {
        *offset = bank;
        return HWA_SUCCESS;
    }
    const ModuleRow* row = ModuleOf(module);
    u16 pointer = 0;
    u16 control = 0;
    // The bank lookup only guarantees the two marks, so each further word is checked against the
    // image's length before use.
    if (!ImageBankWord(image, length, bank, row->PointerWord, &pointer) ||
        !ImageBankWord(image, length, bank, LORVO_SR_NVM_CTRL_WORD, &control)) {
        return HWA_FLASH_IMAGE_BAD;
    }
    u32 at = PointerToOffset(pointer);
    HwaMaskedDebugPrint(kFlashMask, "Module %d offset in image: 0x%X\n", module, at);
    u32 size = 0;
    status = _HwaLorvoGetFlashModuleSizeFromBuffer(handle, module, image, length, &size);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Failed to read Module size from image.\n");
        return status;
    }
    // Uses the same copy rule as the device lookup, but with the image's own control word. The
    // result is not compared with the length here; _HwaLorvoGetModuleFromComboImage does that
    // before it forms a pointer.
    if ((control & row->SecondCopyBit) != 0) {
        at += size;
    }
    *offset = at;
    return HWA_SUCCESS;
}

// On success moduleData points into the caller's image. Nothing is copied, so it stays valid only
// as long as the image does and is not to be freed on its own. Both outputs are written only after
// all checks have passed.
HWA_STATUS _HwaLorvoGetModuleFromComboImage(HWA_ADAPTER_HANDLE handle, u32 module, u8* image, u32 length,
                                            u8** moduleData, u32* moduleSize) {
    if (!Supported(module) || moduleData == NULL || moduleSize == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    if (_HwaLorvoGetFlashModuleSizeFromBuffer(handle, module, image, length, &size) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Failed to read Module size from image.\n");
        return HWA_FLASH_IMAGE_BAD;
    }
    u32 offset = 0;
    if (_HwaLorvoGetFlashModuleOffsetFromImage(handle, image, length, module, &offset) != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Failed to read Module offset from image.\n");
        return HWA_FLASH_IMAGE_BAD;
    }
    // Must come before the next test, whose subtraction would wrap for an offset beyond the
    // length. With a length of 0x800000 and an offset of 0x7F0000, 0x10000 bytes remain, so a
    // module of 0x20000 is refused there.
    if (offset > length) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Module offset = %x exceeds buf size = %x\n", offset, length);
        return HWA_PARAMETER_INVALID;
    }
    // A module that runs past the image's end would hand the caller bytes outside its buffer.
    if (size > length - offset) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Module end = %x exceeds buf size = %x\n", offset + size,
                            length);
        return HWA_FLASH_IMAGE_BAD;
    }
    *moduleData = image + offset;
    *moduleSize = size;
    return HWA_SUCCESS;
}

// ---- flash ownership -------------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoAcquireFlashOwnership(HWA_ADAPTER_HANDLE handle, BOOLEAN write) {
    // The state changes to held only after the firmware has granted the resource, so a refused
    // request leaves it as it was and can be repeated.
    return OwnershipStep(handle, true, [&](HWA_LORVO_ADAPTER_INTERFACE* iface) {
        const lorvo_status status = lorvo_acquire_nvm(&iface->Hw, write ? LORVO_NVM_WRITE : LORVO_NVM_READ);
        if (status != LORVO_SUCCESS) {
            return ResourceFailure(handle, iface, "lorvo_acquire_nvm", status);
        }
        HwaMaskedDebugPrint(kFlashMask, "FLASH ownership succesfully acquired (%s) \n",
                            write ? "Write" : "Read");
        iface->FlashOwnershipHeld = HWA_LORVO_OWNERSHIP_HELD;
        return HWA_SUCCESS;
    });
}

// `taken` tells the caller whether it has to give the ownership back. It is TRUE only if this call
// obtained it, which lets operations nest without an inner one ending the outer one's ownership.
HWA_STATUS _HwaLorvoTakeFlashOwnership(HWA_ADAPTER_HANDLE handle, BOOLEAN write, BOOLEAN* taken) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (taken == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    *taken = FALSE;
    // Only the held state counts as an outer claim. An owed release falls through to the acquire
    // below, so this caller becomes responsible for sending the release again.
    if (iface->FlashOwnershipHeld == HWA_LORVO_OWNERSHIP_HELD) {
        return HWA_SUCCESS;
    }
    const HWA_STATUS status = HwaAcquireFlashOwnership(handle, write);
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Failed to acquire flash ownership\n");
        return status;
    }
    // A release the firmware refused left the resource this adapter's; where the device layer still counts
    // it held, it asks the family nothing: the operation works under it and gives it back.
    if (iface->FlashOwnershipHeld == HWA_LORVO_OWNERSHIP_RELEASE_OWED) {
        iface->FlashOwnershipHeld = HWA_LORVO_OWNERSHIP_HELD;
    }
    *taken = TRUE;
    return HWA_SUCCESS;
}

HWA_STATUS _HwaLorvoGiveBackFlashOwnership(HWA_ADAPTER_HANDLE handle) {
    HwaMaskedDebugPrint(kFlashMask, "Releasing FLASH ownership\n");
    const HWA_STATUS status = HwaReleaseFlashOwnership(handle);
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    // A failed release leaves the state at held, which the next taker would mistake for an outer
    // owner and never give back. Marking it as owed prevents that. A state other than held is left
    // alone.
    if (status != HWA_SUCCESS && iface != NULL && iface->FlashOwnershipHeld == HWA_LORVO_OWNERSHIP_HELD) {
        iface->FlashOwnershipHeld = HWA_LORVO_OWNERSHIP_RELEASE_OWED;
    }
    return status;
}

HWA_STATUS _HwaLorvoReleaseFlashOwnership(HWA_ADAPTER_HANDLE handle) {
    return OwnershipStep(handle, false, [&](HWA_LORVO_ADAPTER_INTERFACE* iface) {
        const lorvo_status status = lorvo_release_nvm(&iface->Hw);
        if (status != LORVO_SUCCESS) {
            // The firmware still holds the resource for this adapter: still held, so that the next release
            // sends it again.
            return ResourceFailure(handle, iface, "lorvo_release_nvm", status);
        }
        iface->FlashOwnershipHeld = HWA_LORVO_OWNERSHIP_NONE;
        HwaMaskedDebugPrint(kFlashMask, "FLASH ownership released\n");
        return HWA_SUCCESS;
    });
}

// ---- flash reads -----------------------------------------------------------------------------------------

HWA_STATUS _HwaLorvoReadFlash8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The caller's byte is handed straight to the read command; the wider reads below go through a
    // local buffer instead.
    return ReadFlashBytes(handle, offset, value, sizeof(*value));
}

HWA_STATUS _HwaLorvoReadFlash16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // The bytes land in a local array first, so `value` changes only when the read succeeded, and
    // lorvo_buf_get16 turns the flash's byte order into a number.
    u8 bytes[sizeof(*value)] = {};
    const HWA_STATUS status = ReadFlashBytes(handle, offset, bytes, sizeof(bytes));
    if (status == HWA_SUCCESS) {
        *value = lorvo_buf_get16(bytes);
    }
    return status;
}

HWA_STATUS _HwaLorvoReadFlash32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    if (value == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u8 bytes[sizeof(*value)] = {};
    const HWA_STATUS status = ReadFlashBytes(handle, offset, bytes, sizeof(bytes));
    if (status == HWA_SUCCESS) {
        *value = lorvo_buf_get32(bytes);
    }
    return status;
}

HWA_STATUS _HwaLorvoReadFlashModule(HWA_ADAPTER_HANDLE handle, u32 module, u32 offset, u8* buffer,
                                    u32 length) {
    HWA_LORVO_ADAPTER_INTERFACE* iface = _HwaLorvoInterfaceOf(handle);
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (!Supported(module) || buffer == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    // Claimed before the size lookup, so the layout queries and the read commands run under one
    // claim.
    const ToolsQueueClaim tools(handle);
    if (tools.Status() != HWA_SUCCESS) {
        return tools.Status();
    }
    u32 size = 0;
    HWA_STATUS status = HwaGetFlashModuleSize(handle, module, &size);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // An offset equal to the size is refused even for a zero length. This also keeps the
    // subtraction below from wrapping: with a size of 0x20000 and an offset of 0x1F000, at most
    // 0x1000 bytes may be asked for.
    if (offset >= size) {
        return HWA_PARAMETER_INVALID;
    }
    if (length > size - offset) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: Requested Offset+BufferSize overlaps module size.\n");
        return HWA_PARAMETER_INVALID;
    }
    u32 at = offset;
    u16 typeId = 0;
    // Module 0 is read by its place in the whole flash, so the bank's offset is added. The other
    // modules are named by their pointer word as type id, and their offset stays relative to the
    // module.
    if (module == LORVO_NVM_MODULE_SR) {
        u32 bank = 0;
        status = HwaGetFlashModuleOffset(handle, module, &bank);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "ERROR: NVM Module read failed (0x%X)\n", status);
            return status;
        }
        at += bank;
        typeId = LORVO_SR_MODULE_ID;
    } else {
        typeId = ModuleOf(module)->PointerWord;
    }
    // Filled only after the arguments have been accepted, so a refused request leaves the buffer
    // alone. After a failed read, the pieces that were never fetched hold 0xFF.
    std::memset(buffer, 0xFF, length);
    HwaLorvoFlashAccess access(handle, FALSE);
    if (access.Status() != HWA_SUCCESS) {
        // An ownership failure is reported as an unavailable resource; other failures of the
        // access object keep their own code.
        status = access.OwnershipFailed() ? HWA_RESOURCE_UNAVAILABLE : access.Status();
    }
    u32 done = 0;
    // No command crosses a sector boundary. Starting at 0x1F00 with a length of 0x2200, the pieces
    // are 0x100, 0x1000, 0x1000 and 0x100, and only the fourth carries the last flag. A piece is
    // at most 4096 bytes, so the 16-bit cast loses nothing. A zero length sends no command.
    while (status == HWA_SUCCESS && done < length) {
        // The first piece ends at the next 4-KB boundary; the rest are whole 4-KB pieces.
        const u32 room = LORVO_NVM_SECTOR_BYTES - at % LORVO_NVM_SECTOR_BYTES;
        const u32 left = length - done;
        const u32 piece = left < room ? left : room;
        const BOOLEAN last = done + piece >= length ? TRUE : FALSE;
        if (lorvo_aq_read_nvm(&iface->Hw, typeId, at, static_cast<u16>(piece), buffer + done, last, NULL) !=
            LORVO_SUCCESS) {
            status = HWA_FLASH_READ_FAILED;
            break;
        }
        done += piece;
        at += piece;
    }
    if (status != HWA_SUCCESS) {
        HwaMaskedDebugPrint(kFlashMask, "ERROR: NVM Module read failed (0x%X)\n", status);
    }
    return status;
}

HWA_STATUS _HwaLorvoReadFlashImage(HWA_ADAPTER_HANDLE handle, void* buffer, u32* length,
                                   HWA_PROGRESS_CALLBACK progress) {
    if (length == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    u32 size = 0;
    const HWA_STATUS sizeStatus = HwaGetFlashSize(handle, &size);
    // This also serves as the size query: a caller passes a NULL buffer or a short length, gets
    // HWA_NOT_ENOUGH_SPACE and finds the needed size in `length`.
    if (buffer == NULL || sizeStatus != HWA_SUCCESS || *length < size) {
        *length = size;
        return HWA_NOT_ENOUGH_SPACE;
    }
    auto* bytes = static_cast<u8*>(buffer);
    // Whole dwords, then the bytes of a flash size that is not a multiple of four one by one: nothing
    // is written past the part's length, which is what the caller is told it got.
    u32 offset = 0;
    // For a size of 10, this loop reads the dwords at 0 and 4, and the byte loop below reads
    // offsets 8 and 9.
    for (; offset + sizeof(u32) <= size; offset += sizeof(u32)) {
        u32 value = 0;
        const HWA_STATUS status = HwaReadFlash32(handle, offset, &value);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "ERROR: Read flash failed (0x%X)\n", status);
            return status;
        }
        lorvo_buf_put32(bytes + offset, value);
        // The step is a multiple of four, so the dword offsets hit each multiple of it. The
        // product is formed in 64 bits because offset * 100 passes 32 bits from about 43 million
        // on. The offset stays below the size, so the highest value reported is 99 and completion
        // shows only in the return status.
        if (progress != NULL && offset % kProgressStep == 0) {
            progress(static_cast<u8>(static_cast<u64>(offset) * kPercent / size));
        }
    }
    for (; offset < size; offset++) {
        const HWA_STATUS status = HwaReadFlash8(handle, offset, bytes + offset);
        if (status != HWA_SUCCESS) {
            HwaMaskedDebugPrint(kFlashMask, "ERROR: Read flash failed (0x%X)\n", status);
            return status;
        }
    }
    *length = size;
    return HWA_SUCCESS;
}

// ---- operation records -----------------------------------------------------------------------------------

HWA_PARTIAL_TABLE_BEGIN
const HWA_ADAPTER_FUNCTIONS _HwaLorvoFlashOperations = {
    .IsFlashModuleSupported = _HwaLorvoIsFlashModuleSupported,
    .IsFlashModuleSigned = _HwaLorvoIsFlashModuleSigned,
    .GetFlashModuleSizeFromBuffer = _HwaLorvoGetFlashModuleSizeFromBuffer,
    .GetModuleFromComboImage = _HwaLorvoGetModuleFromComboImage,
    .ReadFlashImage = _HwaLorvoReadFlashImage,
    .AcquireFlashOwnership = _HwaLorvoAcquireFlashOwnership,
    .ReleaseFlashOwnership = _HwaLorvoReleaseFlashOwnership,
    .VerifyFlash = _HwaGenericVerifyFlash,
    .GetFlashVerifyStartOffset = _HwaLorvoGetFlashVerifyStartOffset,
};

// Each of these takes the claims it needs by itself, so a caller need not own the flash first.
// Owning it around a long series of reads saves a request and a release for each one.
const HWA_ADAPTER_FUNCTIONS _HwaLorvoFlashReadOperations = {
    .ReadFlash32 = _HwaLorvoReadFlash32,
    .ReadFlash16 = _HwaLorvoReadFlash16,
    .ReadFlash8 = _HwaLorvoReadFlash8,
};

// The size and offset lookups read EEPROM words through the device layer, so these entries depend
// on a working 16-bit EEPROM read in the same table.
const HWA_ADAPTER_FUNCTIONS _HwaLorvoFlashModuleOperations = {
    .GetFlashModuleSize = _HwaLorvoGetFlashModuleSize,
    .GetFlashModulePointerOffset = _HwaLorvoGetFlashModulePointerOffset,
    .GetFlashModuleOffset = _HwaLorvoGetFlashModuleOffset,
    .ReadFlashModule = _HwaLorvoReadFlashModule,
    .VerifyNvmModule = _HwaGenericVerifyNvmModule,
};

// Fills the same two slots as the record below, so an operation table can carry only one of the
// pair: this one talks to the firmware, the other goes through the EEPROM.
const HWA_ADAPTER_FUNCTIONS _HwaLorvoMacAddressAqOperations = {
    .ReadAdapterMacAddress = _HwaLorvoReadAdapterMacAddressAq,
    .SetAdapterMacAddress = _HwaLorvoSetAdapterMacAddressAq,
};

const HWA_ADAPTER_FUNCTIONS _HwaLorvoMacAddressOperations = {
    .ReadAdapterMacAddress = _HwaLorvoReadAdapterMacAddress,
    .SetAdapterMacAddress = _HwaLorvoSetAdapterMacAddress,
};
HWA_PARTIAL_TABLE_END
