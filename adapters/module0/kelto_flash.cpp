// Flash mapping and identification of the gigabit adapter module.
//
// Platform-hub parts have no flash of their own: the LAN owns a region of the platform's flash, reached
// through the hub's flash controller. Their "flash" is the controller's register window, mapped here and
// handed to the shared code; its size is read from the controller's LAN flash region register. Other
// parts keep their flash behind a memory BAR (or, for the g129 class, a window of the register BAR).
#include "kelto_flash.h"

#include <cstdint>
#include <cstring>

#include "device_api.h"
#include "hwadebug.h"
#include "hwaprim.h"
#include "hwastatus.h"
#include "hwaflash.h"
#include "hwastrings.h"
#include "kelto_g129_flash.h"
#include "kelto_i.h"
#include "shared/vesk_api.h"
#include "shared/vesk_hub.h"
#include "shared/vesk_osdep.h"
#include "shared/vesk_regs.h"
#include "winhwbus_i.h"

namespace {

// Length asked for the temporary window that MapBarFlash holds only while the part is identified.
// HwaMmapAddress takes the length by address, and the value it leaves there is the one the later
// unmap must use.
constexpr u32 kFirstWindowBytes = 0x5555u;
constexpr u32 k64KB = 0x10000u;
constexpr u32 k128KB = 0x20000u;
constexpr u32 k256KB = 0x40000u;

// Stands for "no flash" in both FlashId and BoundPart.Id. Some paths store 0 as the id instead, so
// a test for one of the two values does not cover the other.
constexpr u16 kNoFlashId = 0xFFFF;

// The status of the read is dropped. The value starts at 0, so a failed read that stores nothing
// looks the same as a word that holds 0.
u16 ReadWord(HWA_ADAPTER_STRUCTURE* adapter, u32 word) {
    u16 value = 0;
    (void)HwaReadEeprom16(adapter, word, &value);
    return value;
}

// Clears the sizes and ids only. WindowPhysicalAddress and MappedWindow stay as they are, so a
// caller that holds a mapping has to give it back itself, as MapHubFlashController does before it
// calls this.
void MarkNoFlash(HWA_FLASH_INFO& flash) {
    flash.FlashSize = 0;
    flash.ChipSize = 0;
    flash.FamilyWord1 = 0;
    flash.FlashId = kNoFlashId;
    flash.BoundPart.Id = kNoFlashId;
}

// No flash when the flash configuration register shows neither a size nor the full-size bit.
bool FlashConfigured(u32 config) {
    return (config & VESK_FLASH_CONFIG_SIZE_MASK) != 0 || (config & VESK_FLASH_CONFIG_FULL_SIZE) != 0;
}

// The configured flash size of the g126 class and later (from their flash configuration register).
u32 ConfiguredSizeFromRegister(u32 config) {
    u32 size = k64KB << ((config & VESK_FLASH_CONFIG_SIZE_MASK) >> VESK_FLASH_CONFIG_SIZE_SHIFT);
    // Without the full-size bit, sizes from 256 KB up lose 128 KB. A size field of 2 gives
    // 0x40000, or 0x20000 when the bit is clear; a field of 3 gives 0x80000 or 0x60000. Fields 0
    // and 1 lie below the limit and stay 64 KB and 128 KB, which also keeps the result from
    // reaching 0.
    if ((config & VESK_FLASH_CONFIG_FULL_SIZE) == 0 && size >= k256KB) {
        size -= k128KB;
    }
    return size;
}

// The flash configuration register of the g126 class and later.
u32 FlashConfigRegister(u32 mac) {
    return _HwaKeltoMacHas(mac, HWA_KELTO_CAP_G126_FLASH) ? VESK_FLASH_CONFIG_G126 : VESK_FLASH_CONFIG;
}

void PrintFlashAddress(u64 address) {
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_INIT, "Flash Address: %08X'%08X\n",
                        static_cast<unsigned>(address >> 32), static_cast<unsigned>(address & 0xFFFFFFFFu));
}

// The hub flash controller: map its window, hand it to the shared code and size the LAN region.
HWA_STATUS MapHubFlashController(HWA_ADAPTER_STRUCTURE* adapter, vesk_hw* hw) {
    HWA_FLASH_INFO& flash = adapter->FlashInfo;
    PrintFlashAddress(flash.WindowPhysicalAddress);
    // _HwaKeltoLocateFlash reports success even when the BAR it picked has no address, so the zero
    // is caught here, before anything is mapped.
    if (flash.WindowPhysicalAddress == 0) {
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_INIT, "Mapping G116 Flash Controller\n");
    const HWA_STATUS status = HwaMmapWholeWindow(&flash.MappedWindow, flash.WindowPhysicalAddress,
                                                      HWA_KELTO_HUB_FLASH_WINDOW_BYTES);
    if (status != HWA_SUCCESS) {
        return status;
    }
    // The shared code gets the same pointer as the description, not a mapping of its own. Whoever
    // unmaps the window has to clear both copies, or the shared code would go on reading through a
    // dead pointer.
    hw->flash_window = flash.MappedWindow;
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_INIT, "G116 Flash Controller Registers Mapped to: %8.8x",
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(flash.MappedWindow)));
    u32 size = 0;
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_HUB_FLASH_IN_REGISTER_BAR)) {
        // On these parts the window sits on the register BAR itself, so its offset 0 is the device
        // control register, not a region register. The LAN region's size is in the NVM strap, which is
        // also what the shared code's NVM layer sizes its banks from.
        size = (((_HwaReadMacReg(adapter, VESK_HUB_STRAP) >> 1) & VESK_HUB_STRAP_NVM_SIZE_MASK) + 1) *
               VESK_HUB_REGION_UNIT;
    } else {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_INIT,
                            "Reading flash size from G116 flash controller register 0\n");
        const u32 region = vesk_read_flash_reg32(adapter, flash.MappedWindow, VESK_HUB_FLASH_REGION);
        // Base and limit are fields of the same width in one register, which is why one mask
        // serves both after the shift. They count region units, not bytes.
        const u32 first = region & VESK_HUB_REGION_BASE_MASK;
        const u32 last = (region >> VESK_HUB_REGION_LIMIT_SHIFT) & VESK_HUB_REGION_BASE_MASK;
        if (region == 0xFFFFFFFFu || last < first) {
            // A controller that reads all ones, or a region that ends before it starts, names no LAN
            // region: its size would wrap round. The window is given back, so that a later call does not
            // take the half-done mapping for a finished one.
            HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_INIT, "Flash region register 0x%08x names no region\n",
                                region);
            (void)HwaUnmapAddress(flash.MappedWindow, flash.WindowPhysicalAddress,
                                  HWA_KELTO_HUB_FLASH_WINDOW_BYTES);
            flash.MappedWindow = NULL;
            hw->flash_window = NULL;
            MarkNoFlash(flash);
            return HWA_FLASH_DOES_NOT_EXIST;
        }
        // The limit is the last unit that belongs to the region, hence the added 1: base 3 and
        // limit 5 give three units, and equal values give one. The check above has ruled out a
        // limit below the base, so the subtraction cannot wrap.
        size = (last - first + 1) * VESK_HUB_REGION_UNIT;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_INIT, "Flash Size = 0x%08x\n", size);
    // A region of the platform's flash has no chip size of its own, so both sizes are the
    // region's. The id is a fixed one for the controller, and no row of the part table is bound.
    flash.FlashSize = size;
    flash.ChipSize = size;
    flash.FlashId = HWA_KELTO_HUB_FLASH_ID;
    flash.FamilyWord1 = 0;
    flash.BoundPart.Id = kNoFlashId;
    return HWA_SUCCESS;
}

// A Ristan flash that did not answer the serial identification is protected (EECD bit 25): its opcodes are
// found from FLOP (a valid NVM) or by trial; otherwise it is shared with the platform and only what FLOP
// holds is read. A part that did answer gets its opcodes programmed when the NVM is not valid.
void IdentifyRistanFlash(HWA_ADAPTER_STRUCTURE* adapter, HWA_STATUS identified, u32* chipSize, u16* id) {
    HWA_FLASH_INFO& flash = adapter->FlashInfo;
    // The caller has already taken size and id from the description here, so this branch leaves
    // them alone and only looks after the opcodes.
    if (identified == HWA_SUCCESS) {
        if (!_HwaKeltoIsEepromValid(adapter)) {
            (void)_HwaKeltoSetFlashOpcodesInRegisterSet(adapter);
        }
        return;
    }
    if ((_HwaReadMacReg(adapter, VESK_EEC) & VESK_EEC_PROTECTED_FLASH_G111) != 0) {
        flash.BoundPart.Unprotect = 1;
        _HwaUnprotectSerialFlash(adapter);
        if (_HwaKeltoIsEepromValid(adapter)) {
            (void)_HwaKeltoGetConfiguredRistanFlashIdAndSize(adapter, chipSize, id);
        } else {
            (void)_HwaKeltoGetRistanFlashIdAndSize(adapter, chipSize, id);
        }
        return;
    }
    *id = HWA_KELTO_SHARED_FLASH_ID;
    *chipSize = HWA_KELTO_SHARED_FLASH_BYTES;
    // This 0 does not last: MapBarFlash stores the final FlashSize from the fixed size set above.
    // PartBound is cleared because the serial identification did not bind a part.
    flash.FlashSize = 0;
    flash.PartBound = 0;
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_INIT,
                        "Shared and protected flash. Reading configuration data from register set\n");
    (void)_HwaKeltoGetSharedFlashIdFromRegisterSet(adapter);
    u32 words = 0;
    (void)HwaGetEepromSize(adapter, &words);
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_INIT, "Validating and correcting EEPROM checksum\n");
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    // The outcome is dropped: a checksum that cannot be validated does not change the size and id
    // already chosen for the shared flash.
    if (iface != NULL) {
        (void)vesk_validate_nvm_checksum(&iface->Hw);
    }
}

// Identification of a part behind a BAR through the device layer's flash-part layer: the serial
// read-id commands (the g129 class in normal programming mode binds its protected-flash row instead),
// with the parallel autoselect for the oldest parts and as the second try of type 40. The identified
// chip size and id are left in the description.
void IdentifyFlashPart(HWA_ADAPTER_STRUCTURE* adapter, u32 mac, u32* chipSize, u16* id) {
    // No status goes back to the caller. A failed identification shows as a size of 0, which
    // MapBarFlash turns into "flash does not exist".
    HWA_FLASH_INFO& flash = adapter->FlashInfo;
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_SERIAL_FLASH)) {
        HWA_STATUS status = HWA_SUCCESS;
        if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G129_CLASS) && _HwaKeltoGetNvmProgrammingMode(adapter) == 0) {
            status = _HwaKeltoBindProtectedFlash(adapter);
        } else {
            status = _HwaIdentifySerialFlash(adapter);
        }
        *chipSize = flash.ChipSize;
        *id = flash.FlashId;
        // The second try replaces size, id and status together, so the steps below judge the part
        // by its result and not by that of the failed serial attempt.
        if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_PARALLEL_FLASH_RETRY) && status != HWA_SUCCESS) {
            status = _HwaGetFlashIdAndSize(adapter, chipSize, id);
        }
        // The opcodes are taken from BoundPart, so they are programmed only after an
        // identification that succeeded.
        if (status == HWA_SUCCESS && _HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS)) {
            (void)_HwaKeltoSetFlashOpcodesInRegisterSet(adapter);
        }
        if (_HwaKeltoIsRistanFlash(adapter)) {
            IdentifyRistanFlash(adapter, status, chipSize, id);
        }
        return;
    }
    (void)_HwaGetFlashIdAndSize(adapter, chipSize, id);
}

// A flash behind a BAR: map a first window, identify the part, clamp to the configured size and map
// the final window.
HWA_STATUS MapBarFlash(HWA_ADAPTER_STRUCTURE* adapter, u32 mac) {
    HWA_FLASH_INFO& flash = adapter->FlashInfo;
    // Kept in a local because the description's copy is cleared further down when no size is
    // found.
    const u64 address = flash.WindowPhysicalAddress;
    PrintFlashAddress(address);
    // Parts with this capability go on with address 0: they are identified without a window, and
    // the mapping steps below are skipped for them.
    if (address == 0 && !_HwaKeltoMacHas(mac, HWA_KELTO_CAP_FLASH_WITHOUT_ADDRESS)) {
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    u32 firstLength = kFirstWindowBytes;
    void* firstWindow = NULL;
    // A failure here does not end the work, as the identification may reach the part through
    // registers. FlashSize holds the window's length only for the time being and is replaced by
    // the final size below.
    if (address != 0 && HwaMmapAddress(&firstWindow, address, &firstLength) == HWA_SUCCESS) {
        flash.FlashSize = firstLength;
    }

    u32 identifiedSize = 0;
    u16 identifiedId = 0;
    IdentifyFlashPart(adapter, mac, &identifiedSize, &identifiedId);
    flash.BoundPart.Size = identifiedSize;
    if (address != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_INIT, "Flash ID: %04X Size: %08X\n", identifiedId,
                            identifiedSize);
        // The first window is given back, with the length that was really mapped, before the final
        // one is mapped at the same address.
        if (firstWindow != NULL) {
            (void)HwaUnmapAddress(firstWindow, address, firstLength);
        }
    }

    // The upper limit for the usable size has three sources. Ristan parts use the identified size
    // itself, so the clamp below never applies to them; the g126 class uses its configuration
    // register; the others use the NVM, which answers 64 KB when its contents are not valid.
    u32 configured = 0;
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_RISTAN)) {
        configured = identifiedSize;
    } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G126_CLASS)) {
        configured = ConfiguredSizeFromRegister(_HwaReadMacReg(adapter, FlashConfigRegister(mac)));
    } else {
        configured = _HwaKeltoGetEepromFlashSize(adapter);
    }

    // ChipSize keeps what the part reported, while FlashSize becomes what may be used. A 512 KB
    // part with a configured size of 128 KB ends with a ChipSize of 0x80000 and a clamped size of
    // 0x20000.
    flash.ChipSize = identifiedSize;
    u32 size = identifiedSize;
    if (size > configured) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_INIT,
                            "Physical flash size is larger than EEPROM setting - setting flash size to %d\n",
                            static_cast<int>(configured));
        size = configured;
    }
    // Only a failed identification leads here: the configured size is at least 64 KB from the
    // register and from the NVM, and for Ristan parts it equals the identified size.
    if (size == 0) {
        flash.ChipSize = 0;
        flash.WindowPhysicalAddress = 0;
        flash.FlashId = 0;
        flash.MappedWindow = NULL;
        HwaMaskedDebugPrint(HWA_DEBUG_OS, "_HwaKeltoMapAndIdFlash: Cannot detect flash size (it is 0!)\n");
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    const bool flsw = _HwaKeltoMacHas(mac, HWA_KELTO_CAP_FLSW) != FALSE;
    if (address != 0) {
        // The length is passed by address and may come back changed. FlashSize then follows what
        // was mapped, so that the size reported does not reach past the window.
        u32 length = size;
        const HWA_STATUS mapped = HwaMmapAddress(&flash.MappedWindow, address, &length);
        if (mapped != HWA_SUCCESS) {
            flash.MappedWindow = NULL;
            // Every flash access of these parts goes through the window: without it the flash is not
            // usable, which is not a success. (The FLSW parts reach their flash through registers.)
            if (!flsw) {
                flash.FlashSize = 0;
                return mapped;
            }
            // The failed call may have altered the length, so it is set again to the size wanted.
            // The FLSW parts do not need the window and carry on.
            length = size;
        }
        size = length;
    }
    flash.FlashId = identifiedId;
    flash.FlashSize = size;
    flash.FamilyWord1 = 0;
    // One read of offset 0 whose result is only printed; a failure does not undo the mapping. It
    // comes after the window and the size are stored in the description, since it goes through the
    // ordinary flash read.
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G126_FLASH) && flash.MappedWindow != NULL) {
        u8 byte = 0;
        const HWA_STATUS status = HwaReadFlash8(adapter, 0, &byte);
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_INIT,
                            "Workaround for first FLASH read: value 0x%02X (0x%08x)\n", byte, status);
    }
    if (flsw) {
        // These parts are reached through their flash command registers, not a window: their own
        // flash operations go over the generic ones.
        _HwaG129SetFlashFunctions(adapter);
        _HwaG131SetFlashFunctions(adapter);
        // FlashSize still holds the mapped length at this point, and the unmap needs exactly that.
        // The line that raises it to the chip size must therefore stay below this block.
        if (flash.MappedWindow != NULL) {
            (void)HwaUnmapAddress(flash.MappedWindow, address, flash.FlashSize);
            flash.MappedWindow = NULL;
        }
        // With the window gone its length no longer limits access, so the whole chip counts,
        // including any part the configured size had cut off. MapAndIdentify later takes this
        // non-zero size as the sign that the work is done, because MappedWindow is NULL on these
        // parts.
        flash.FlashSize = flash.ChipSize;
    }
    return HWA_SUCCESS;
}

} // namespace

// Only finds the physical address and maps nothing; HwaKeltoMapAndIdFlash does that later from
// WindowPhysicalAddress. The capability tests run in order and the first match decides, so moving
// one changes the result for parts that have more than one of these capabilities. The returns that
// report no flash leave WindowPhysicalAddress as it was.
HWA_STATUS _HwaKeltoLocateFlash(HWA_ADAPTER_STRUCTURE* adapter, HWA_DEVICE* device) {
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    HWA_FLASH_INFO& flash = adapter->FlashInfo;
    const u64 resource0 = HwaGetDeviceResourceAddress(device, 0, HWA_RESOURCE_MEMORY);
    const u64 resource1 = HwaGetDeviceResourceAddress(device, 1, HWA_RESOURCE_MEMORY);

    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G129_CLASS)) {
        const u32 id = _HwaReadMacReg(adapter, VESK_FLASH_ID_G129);
        // All ones in the low byte or in the upper 24 bits mean that the register holds no id.
        if ((id & 0xFFu) == 0xFFu || (id >> 8) == 0xFFFFFFu) {
            flash.FlashId = kNoFlashId;
            return HWA_FLASH_DOES_NOT_EXIST;
        }
        const u32 maker = (id >> 8) & 0xFFu;
        // Builds the id with the maker in the high byte and a device byte in the low one. A
        // register value of 0x12345600 gives 0x5634; for maker 0xBF the device byte is the top
        // one, so 0x1234BF00 gives 0xBF12.
        flash.FlashId =
            static_cast<u16>((maker << 8) | (maker == 0xBF ? (id >> 24) & 0xFFu : (id >> 16) & 0xFFu));
        // The id is stored before this test, so it stays known even when the flash is not
        // configured and gets no window address.
        if (!FlashConfigured(_HwaReadMacReg(adapter, VESK_FLASH_CONFIG))) {
            return HWA_FLASH_DOES_NOT_EXIST;
        }
        flash.WindowPhysicalAddress = resource0 + VESK_FLASH_WINDOW_OFFSET;
        return HWA_SUCCESS;
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_FLASH_ON_BAR1)) {
        // Resource 1 is taken for the flash only if resource 2 exists as well; the address of
        // resource 2 is not used for anything else.
        if (HwaGetDeviceResourceAddress(device, 2, HWA_RESOURCE_MEMORY) == 0) {
            return HWA_FLASH_DOES_NOT_EXIST;
        }
        flash.WindowPhysicalAddress = resource1;
        return HWA_SUCCESS;
    }
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_FLASH_IN_REGISTER_BAR)) {
        if (!FlashConfigured(_HwaReadMacReg(adapter, FlashConfigRegister(mac)))) {
            return HWA_FLASH_DOES_NOT_EXIST;
        }
        flash.WindowPhysicalAddress = resource0 + VESK_FLASH_WINDOW_OFFSET;
        return HWA_SUCCESS;
    }
    // The hub parts of the newest generations keep their flash controller in the register BAR itself.
    flash.WindowPhysicalAddress =
        _HwaKeltoMacHas(mac, HWA_KELTO_CAP_HUB_FLASH_IN_REGISTER_BAR) ? resource0 : resource1;
    // The address may still be 0 here. The mapping step checks it, so this success only means that
    // a BAR was chosen.
    return HWA_SUCCESS;
}

namespace {

// The getters call this again and again, so the early exits have to recognise finished work before
// anything is mapped. Their order matters: first the adapters that must not be touched, then
// earlier results, then the parts that have nothing to map, and last the mapping itself.
HWA_STATUS MapAndIdentify(HWA_ADAPTER_STRUCTURE* adapter) {
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT,
                        "Entering HwaKeltoMapAndIdFlash, MacType: %x\n", mac);
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    HWA_FLASH_INFO& flash = adapter->FlashInfo;

    // An adapter opened without the flash flag is treated like one that has no flash, even if a
    // part is fitted.
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_NO_FLASH) || (adapter->InitFlags & HWA_INIT_FLAG_FLASH) == 0) {
        MarkNoFlash(flash);
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    const bool flsw = _HwaKeltoMacHas(mac, HWA_KELTO_CAP_FLSW) != FALSE;
    // The mode is read only for FLSW parts. The others get 0, so the test for mode 2 further down
    // cannot succeed for them.
    const u32 mode = flsw ? _HwaKeltoGetNvmProgrammingMode(adapter) : 0;
    // FLSW parts give their window back after identification, so a known size, not a mapped
    // window, marks them as done. In mode 2 an earlier size is not relied on and the checks below
    // decide again.
    if (flsw && mode != 2 && flash.FlashSize != 0) {
        return HWA_SUCCESS;
    }
    if (flash.MappedWindow != NULL) {
        return HWA_SUCCESS;
    }
    // This is a success without a flash: the caller learns of it from the id, which the id and
    // information getters pass to _HwaGetFlashExistsStatus.
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_FLASH_BY_PROGRAMMING_MODE) && mode == 2) {
        MarkNoFlash(flash);
        return HWA_SUCCESS;
    }
    // The MAC is of the Ristan class but its NVM is not a flash, so there is nothing to map.
    // _HwaKeltoGetFlashAddress refuses the id of 0 left here.
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_RISTAN) && !_HwaKeltoIsRistanFlash(adapter)) {
        flash.ChipSize = 0;
        flash.FlashId = 0;
        flash.FlashSize = 0;
        return HWA_SUCCESS;
    }
    // A hub part marked as a test device is handled like one with its flash behind a BAR.
    if (_HwaKeltoIsHubMacType(mac) && !iface->Hw.mac.test_device) {
        return MapHubFlashController(adapter, &iface->Hw);
    }
    return MapBarFlash(adapter, mac);
}

} // namespace

HWA_STATUS HwaKeltoMapAndIdFlash(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    if (iface == NULL) {
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    // The identification probes the part through the flash operations before it knows a size.
    const BOOLEAN outer = !iface->FlashIdentifying;
    iface->FlashIdentifying = TRUE;
    const HWA_STATUS status = MapAndIdentify(adapter);
    // Only the outermost call clears the flag. If a nested call did so, SerialFlashRange would
    // start to check the outer call's remaining probes against a size that is not known yet.
    if (outer) {
        iface->FlashIdentifying = FALSE;
    }
    return status;
}

// The capability only says that the MAC class can have a flash as its NVM. The type in the shared
// code's NVM data settles it for this adapter, so the answer is meaningful only after the NVM
// set-up has filled it in.
BOOLEAN _HwaKeltoIsRistanFlash(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    return _HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_RISTAN) && iface != NULL &&
                   iface->Hw.nvm.type == vesk_nvm_flash_hw
               ? TRUE
               : FALSE;
}

BOOLEAN _HwaKeltoIsEepromValid(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT, "Entering _HwaKeltoIsEepromValid\n");
    if (_HwaKeltoIsRistanFlash(adapter)) {
        // Ristan parts are judged by the presence bit alone; no checksum is computed for them.
        return (_HwaReadMacReg(adapter, VESK_EEC) & VESK_EEC_PRESENT) != 0 ? TRUE : FALSE;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_INIT, "Validating EEPROM checksum\n");
    u16 checksum = 0;
    if (HwaCalculateEepromChecksum(adapter, &checksum) != HWA_SUCCESS) {
        return FALSE;
    }
    return checksum == ReadWord(adapter, VESK_NVM_CHECKSUM_REG) ? TRUE : FALSE;
}

u32 _HwaKeltoGetEepromFlashSize(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    // Contents that fail the check cannot be trusted to give a size, so the smallest one is
    // assumed. MapBarFlash then limits a larger part to 64 KB until the NVM is valid.
    if (!_HwaKeltoIsEepromValid(adapter)) {
        return k64KB;
    }
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    u32 field = 0;
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_NVM_FLASH_SIZE_WORD_28)) {
        field = (ReadWord(adapter, 0x28) >> 1) & 0x7u;
    } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G129_CLASS)) {
        field = ReadWord(adapter, 0x11) & 0x7u;
        // Fields 0 to 2 all mean 64 KB here: they become 32, which the mask below turns into a
        // shift of 0. A field of 3 is kept and gives 512 KB.
        if (field < 3) {
            field = 32;
        }
    } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_NVM_FLASH_SIZE_WIDE)) {
        field = (ReadWord(adapter, 0x0F) >> 8) & 0x7u;
    } else {
        // The narrow field has two bits from bit 9, the wide one three bits from bit 8, so the
        // same word reads differently. 0x0400 gives a field of 2 and 256 KB here, but a field of 4
        // and 1 MB in the wide layout.
        field = (ReadWord(adapter, 0x0F) >> 9) & 0x3u;
    }
    // The processor's 32-bit shift takes its count modulo 32.
    u32 size = k64KB << (field & 31u);
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G126_CLASS)) {
        const bool flag = _HwaKeltoMacHas(mac, HWA_KELTO_CAP_G126_FLASH)
                              ? (ReadWord(adapter, 0x0F) & 0x0020u) != 0
                              : (ReadWord(adapter, 0x28) & 0x0001u) != 0;
        // The same cut as in ConfiguredSizeFromRegister, with the full-size flag taken from an NVM
        // word: a clear flag turns 256 KB into 128 KB.
        if (!flag && size >= k256KB) {
            size -= k128KB;
        }
    }
    return size;
}

u32 _HwaKeltoGetNvmProgrammingMode(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    if ((_HwaReadMacReg(adapter, VESK_EEC) & VESK_EEC_FLASH_DETECTED) == 0) {
        return HWA_KELTO_NVM_MODE_NO_FLASH;
    }
    // The lock is looked at before the firmware: a locked flash is in normal mode whatever FWSM
    // says, and the firmware's state only matters once the lock is open. The registers are read
    // afresh on each call, so the answer can change between calls.
    if ((_HwaReadMacReg(adapter, VESK_FLA) & VESK_FLA_LOCKED) != 0) {
        return HWA_KELTO_NVM_MODE_NORMAL;
    }
    if ((_HwaReadMacReg(adapter, VESK_FWSM) & VESK_FWSM_FW_VALID) != 0) {
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_INIT, "Firmware is valid.\n");
        return HWA_KELTO_NVM_MODE_FIRMWARE_VALID;
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_INIT, "Firmware is corrupted!.\n");
    return HWA_KELTO_NVM_MODE_FIRMWARE_CORRUPTED;
}

// ---- operations -------------------------------------------------------------------------------------------

HWA_STATUS _HwaKeltoGetFlashAddress(HWA_ADAPTER_HANDLE handle, void** window, u64* physicalAddress) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (window == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)HwaKeltoMapAndIdFlash(adapter);
    const HWA_FLASH_INFO& flash = adapter->FlashInfo;
    // The result of the mapping call is not used; the description decides. FLSW parts fail here
    // although their flash works, because they keep no window. The caller's pointers are written
    // only on success.
    if (flash.FlashId == 0 || flash.WindowPhysicalAddress == 0 || flash.MappedWindow == NULL) {
        return HWA_FLASH_DOES_NOT_EXIST;
    }
    *window = flash.MappedWindow;
    if (physicalAddress != NULL) {
        *physicalAddress = flash.WindowPhysicalAddress;
    }
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoGetFlashSize(HWA_ADAPTER_HANDLE handle, u32* size) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (size == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(adapter);
    HWA_STATUS status = HWA_SUCCESS;
    // The flag is set only after a mapping that succeeded, so a failed one is tried again on the
    // next call. Later calls just return the stored size.
    if (iface != NULL && !iface->FlashIdentified) {
        status = HwaKeltoMapAndIdFlash(adapter);
        if (status == HWA_SUCCESS) {
            status = _HwaGetFlashExistsStatus(adapter->FlashInfo.FlashId);
            iface->FlashIdentified = TRUE;
        }
    }
    *size = adapter->FlashInfo.FlashSize;
    return status;
}

HWA_STATUS _HwaKeltoGetFlashId(HWA_ADAPTER_HANDLE handle, u16* id) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (id == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)HwaKeltoMapAndIdFlash(adapter);
    *id = adapter->FlashInfo.FlashId;
    return _HwaGetFlashExistsStatus(adapter->FlashInfo.FlashId);
}

HWA_STATUS _HwaKeltoGetFlashInfoStructure(HWA_ADAPTER_HANDLE handle, HWA_FLASH_INFO* info) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaAdapterOf(handle);
    if (adapter == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    if (info == NULL) {
        return HWA_PARAMETER_INVALID;
    }
    (void)HwaKeltoMapAndIdFlash(adapter);
    // The copy is a snapshot. Its window pointer still belongs to the adapter and must not be
    // unmapped or used after the adapter gives the window back.
    std::memcpy(info, &adapter->FlashInfo, sizeof(*info));
    return _HwaGetFlashExistsStatus(adapter->FlashInfo.FlashId);
}

// ---- serial-flash register map, access hooks and protected flash ---------------------------------------

namespace {

// With 100 microseconds between polls, this waits about one second for the grant.
constexpr u32 kFlashGrantPolls = 10000;

// Chip deselected, data-out low, clock low: the idle state of the lines.
void IdleSerialLines(HWA_ADAPTER_HANDLE handle) {
    // The chip is deselected first, so that the changes on the data and clock lines that follow
    // are not taken as part of a command.
    _HwaSerialFlashSetChipSelect(handle, 1);
    _HwaSerialFlashWriteDataBit(handle, 0);
    _HwaSerialFlashLowerClock(handle);
}

} // namespace

void _HwaKeltoSetSerialFlashRegisters(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_FLASH_INFO& flash = adapter->FlashInfo;
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    flash.ControlRegister = 0;
    flash.ClockBit = 0;
    flash.ChipSelectBit = 0;
    flash.DataRegister = 0;
    flash.DataOutBit = 0;
    flash.DataInBit = 0;
    flash.DataInShift = 0;
    flash.PreAccessHook = NULL;
    flash.PostAccessHook = NULL;
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_CTRL_PIN_FLASH)) {
        flash.ControlRegister = VESK_CTRL_EXT;
        flash.ClockBit = VESK_CTRL_EXT_FLASH_SCK;
        flash.ChipSelectBit = VESK_CTRL_EXT_FLASH_CS;
        flash.DataRegister = VESK_CTRL;
        flash.DataOutBit = VESK_CTRL_FLASH_SI;
        flash.DataInBit = VESK_CTRL_FLASH_SO;
        flash.DataInShift = VESK_CTRL_FLASH_SO_SHIFT;
    } else {
        // All four lines sit in one register here, so control and data register are the same. The
        // access hooks also use ControlRegister for the request and grant bits, so this set-up has
        // to run before them.
        const u32 lines = _HwaKeltoMacHas(mac, HWA_KELTO_CAP_FLSW) ? VESK_FLA_G129 : VESK_FLA;
        flash.ControlRegister = lines;
        flash.ClockBit = VESK_FLA_SCK;
        flash.ChipSelectBit = VESK_FLA_CS;
        flash.DataRegister = lines;
        flash.DataOutBit = VESK_FLA_SI;
        flash.DataInBit = VESK_FLA_SO;
        flash.DataInShift = VESK_FLA_SO_SHIFT;
    }
    flash.PreAccessHook = _HwaKeltoSerialFlashPreAccess;
    flash.PostAccessHook = _HwaKeltoSerialFlashPostAccess;
}

// Zero register offsets mark a part without these registers, so they are cleared first and filled
// in only for the FLSW class.
void _HwaKeltoSetFlswRegisters(HWA_ADAPTER_STRUCTURE* adapter) {
    HWA_FLASH_INFO& flash = adapter->FlashInfo;
    flash.SwSequencingControlRegister = 0;
    flash.SwSequencingDataRegister = 0;
    flash.SwSequencingCountRegister = 0;
    if (_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_FLSW)) {
        flash.SwSequencingControlRegister = VESK_FLSW_CTRL;
        flash.SwSequencingDataRegister = VESK_FLSW_DATA;
        flash.SwSequencingCountRegister = VESK_FLSW_CNT;
    }
}

HWA_STATUS _HwaKeltoSerialFlashPreAccess(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    if (_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_CTRL_PIN_FLASH)) {
        // The levels are set before the pins become outputs, so that the part sees idle lines when
        // they start to be driven. The registers are read after this, so the values written back
        // contain those levels.
        IdleSerialLines(handle);
        const u32 data = _HwaReadMacReg(adapter, VESK_CTRL);
        const u32 control = _HwaReadMacReg(adapter, VESK_CTRL_EXT);
        _HwaWriteMacReg(adapter, VESK_CTRL, (data & ~VESK_CTRL_FLASH_SO_DIR) | VESK_CTRL_FLASH_SI_DIR);
        _HwaWriteMacReg(adapter, VESK_CTRL_EXT,
                        control | VESK_CTRL_EXT_FLASH_SCK_DIR | VESK_CTRL_EXT_FLASH_CS_DIR);
        // The enable bit is set last and in a write of its own, once all the directions are in
        // place.
        _HwaWriteMacReg(adapter, VESK_CTRL_EXT,
                        _HwaReadMacReg(adapter, VESK_CTRL_EXT) | VESK_CTRL_EXT_FLASH_ENABLE);
        return HWA_SUCCESS;
    }
    const u32 lines = adapter->FlashInfo.ControlRegister;
    _HwaWriteMacReg(adapter, lines, _HwaReadMacReg(adapter, lines) | VESK_FLA_REQ);
    BOOLEAN granted = FALSE;
    for (u32 poll = 0; poll < kFlashGrantPolls; poll++) {
        // The value is read before the delay and tested after it, so even a grant that is there at
        // once costs one delay.
        const u32 value = _HwaReadMacReg(adapter, lines);
        HwaDelayMicroseconds(100);
        if ((value & VESK_FLA_GNT) != 0) {
            granted = TRUE;
            break;
        }
    }
    // Without the grant the lines belong to someone else (the firmware): driving them would garble its
    // access and ours. The request is taken back and the access does not happen.
    if (!granted) {
        _HwaWriteMacReg(adapter, lines, _HwaReadMacReg(adapter, lines) & ~VESK_FLA_REQ);
        HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_ERRORS,
                            "Flash access not granted after %u polls; the flash is not accessed\n",
                            (unsigned)kFlashGrantPolls);
        return HWA_TIMEOUT_ERROR;
    }
    // The lines are driven only after the grant. From here on the request stays set until
    // _HwaKeltoSerialFlashPostAccess drops it, so a successful call has to be paired with that
    // one; after a timeout it is already withdrawn.
    IdleSerialLines(handle);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoSerialFlashPostAccess(HWA_ADAPTER_HANDLE handle) {
    HWA_ADAPTER_STRUCTURE* adapter = _HwaHandleToAdapterStructure(handle);
    if (_HwaKeltoAdapterHas(adapter, HWA_KELTO_CAP_CTRL_PIN_FLASH)) {
        // Undoes the pre-access steps in reverse: idle lines, enable off, and only then the pins
        // back to inputs. The registers are read again after the enable bit is cleared, so the
        // last write does not set it once more.
        IdleSerialLines(handle);
        _HwaWriteMacReg(adapter, VESK_CTRL_EXT,
                        _HwaReadMacReg(adapter, VESK_CTRL_EXT) & ~VESK_CTRL_EXT_FLASH_ENABLE);
        const u32 data = _HwaReadMacReg(adapter, VESK_CTRL);
        const u32 control = _HwaReadMacReg(adapter, VESK_CTRL_EXT);
        _HwaWriteMacReg(adapter, VESK_CTRL, data & ~VESK_CTRL_FLASH_SI_DIR);
        _HwaWriteMacReg(adapter, VESK_CTRL_EXT,
                        control & ~(VESK_CTRL_EXT_FLASH_SCK_DIR | VESK_CTRL_EXT_FLASH_CS_DIR));
        return HWA_SUCCESS;
    }
    const u32 lines = adapter->FlashInfo.ControlRegister;
    _HwaWriteMacReg(adapter, lines, _HwaReadMacReg(adapter, lines) & ~VESK_FLA_REQ);
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoFlashFound(HWA_ADAPTER_HANDLE handle) {
    u32 size = 0;
    const HWA_STATUS status = _HwaKeltoGetFlashSize(handle, &size);
    if (status == HWA_ADAPTER_HANDLE_INVALID) {
        return status;
    }
    // The size decides, not the status, because _HwaKeltoGetFlashSize answers with success once
    // the identification is done, whatever it found.
    return size != 0 ? HWA_SUCCESS : HWA_FLASH_DOES_NOT_EXIST;
}

namespace {

// The serial part answers any address (it wraps past its end), and a board without one reads a floating
// line: an access is made only inside the flash the identification found. The identification's own
// probes (made while it runs, before it knows a size) are the exception.
HWA_STATUS SerialFlashRange(HWA_ADAPTER_HANDLE handle, u32 offset, u32 width) {
    HWA_KELTO_ADAPTER_INTERFACE* iface = _HwaKeltoGetInterface(_HwaAdapterOf(handle));
    if (iface == NULL) {
        return HWA_ADAPTER_HANDLE_INVALID;
    }
    // This exit also prevents a loop: asking for the size during identification would start the
    // identification again.
    if (iface->FlashIdentifying) {
        return HWA_SUCCESS;
    }
    u32 size = 0;
    (void)_HwaKeltoGetFlashSize(handle, &size);
    // The sum is made in 64 bits, so offset 0xFFFFFFFF with width 2 does not wrap round to 1 and
    // pass. With a size of 0x10000 a 32-bit access at 0xFFFC is allowed and one at 0xFFFD is
    // refused; a size of 0 refuses every access.
    return static_cast<u64>(offset) + width <= size ? HWA_SUCCESS : HWA_PARAMETER_INVALID;
}

} // namespace

// The width checked comes from the type of the value, so it must stay in step with the access
// made. When the range is refused the part is not accessed and the value is left unwritten.
HWA_STATUS _HwaKeltoSerialFlashRead8(HWA_ADAPTER_HANDLE handle, u32 offset, u8* value) {
    const HWA_STATUS range = SerialFlashRange(handle, offset, sizeof *value);
    return range != HWA_SUCCESS ? range : _HwaSerialFlashRead8(handle, offset, value);
}

HWA_STATUS _HwaKeltoSerialFlashRead16(HWA_ADAPTER_HANDLE handle, u32 offset, u16* value) {
    const HWA_STATUS range = SerialFlashRange(handle, offset, sizeof *value);
    return range != HWA_SUCCESS ? range : _HwaSerialFlashRead16(handle, offset, value);
}

HWA_STATUS _HwaKeltoSerialFlashRead32(HWA_ADAPTER_HANDLE handle, u32 offset, u32* value) {
    const HWA_STATUS range = SerialFlashRange(handle, offset, sizeof *value);
    return range != HWA_SUCCESS ? range : _HwaSerialFlashRead32(handle, offset, value);
}

// The range check keeps a write past the end from wrapping: on a 64 KB part, offset 0x10002 would
// otherwise change the byte at offset 2.
HWA_STATUS _HwaKeltoSerialFlashWrite8(HWA_ADAPTER_HANDLE handle, u32 offset, u8 value) {
    const HWA_STATUS range = SerialFlashRange(handle, offset, sizeof value);
    return range != HWA_SUCCESS ? range : _HwaSerialFlashWrite8(handle, offset, value);
}

HWA_STATUS _HwaKeltoSerialFlashWrite16(HWA_ADAPTER_HANDLE handle, u32 offset, u16 value) {
    const HWA_STATUS range = SerialFlashRange(handle, offset, sizeof value);
    return range != HWA_SUCCESS ? range : _HwaSerialFlashWrite16(handle, offset, value);
}

HWA_STATUS _HwaKeltoSerialFlashWrite32(HWA_ADAPTER_HANDLE handle, u32 offset, u32 value) {
    const HWA_STATUS range = SerialFlashRange(handle, offset, sizeof value);
    return range != HWA_SUCCESS ? range : _HwaSerialFlashWrite32(handle, offset, value);
}

HWA_STATUS _HwaKeltoBindProtectedFlash(HWA_ADAPTER_STRUCTURE* adapter) {
    u16 id = 0xFAFA;
    HWA_FLASH_PART* part = NULL;
    const BOOLEAN found = _HwaFindFlashPart(&id, &part);
    u32 size = part != NULL ? part->Size : 0;
    // A row without a size takes it from the FLA register: a field of 3 gives 64 KB << 3, or 512
    // KB. The size is passed on separately, so the row in the part table is not changed.
    if (found && part != NULL && part->Size == 0) {
        adapter->FlashInfo.FlashId = 0xFAFA;
        size = k64KB << ((_HwaReadMacReg(adapter, VESK_FLA) & VESK_FLA_SIZE_MASK) >> VESK_FLA_SIZE_SHIFT);
    }
    if (part != NULL) {
        (void)_HwaSetFlashPartInfo(adapter, part, size);
    }
    // Success is returned even if no row was found. The description then keeps its earlier size,
    // and a size of 0 is what tells the caller that there is no flash.
    return HWA_SUCCESS;
}

HWA_STATUS _HwaKeltoSetFlashOpcodesInRegisterSet(HWA_ADAPTER_STRUCTURE* adapter) {
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_FUNCTION_ENTRY | HWA_DEBUG_INIT,
                        "Entering _HwaKeltoSetFlashOpcodesInRegisterSet - programming FLOP register\n");
    // The opcodes are those of the bound part, so a part has to be bound before this is called.
    const HWA_FLASH_PART& part = adapter->FlashInfo.BoundPart;
    const u32 mac = _HwaKeltoGetLibraryMacType(adapter);
    const u32 sectorErase = part.SmallEraseOpcode;
    const u32 deviceErase = part.ChipEraseOpcode;
    u32 value = 0;
    // The g124 layout is tested first and has only the two opcodes; the Ristan layout adds two
    // flag bits. Parts of neither class get no register write.
    if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_G124_CLASS)) {
        value = sectorErase << VESK_FLOP_SECTOR_ERASE_SHIFT | deviceErase;
        _HwaWriteMacReg(adapter, VESK_FLOP, value);
    } else if (_HwaKeltoMacHas(mac, HWA_KELTO_CAP_RISTAN)) {
        const u32 small4K = part.SmallSector == 4096 ? VESK_FLOP_SMALL_SECTOR_4K : 0u;
        // The high byte of the id is the maker, as in the ids built by _HwaKeltoLocateFlash: an id
        // of 0xBF12 leaves this bit clear, and 0x5634 sets it.
        const u32 notSst = (part.Id >> 8) != 0xBF ? VESK_FLOP_NOT_SST : 0u;
        value = notSst | small4K | sectorErase << VESK_FLOP_SECTOR_ERASE_SHIFT | deviceErase;
        _HwaWriteMacReg(adapter, VESK_FLOP, value);
    }
    HwaMaskedDebugPrint(HWA_DEBUG_FLASH | HWA_DEBUG_INIT, "Wrote 0x%08X to FLOP offset 0x%08X register\n",
                        value, VESK_FLOP);
    return HWA_SUCCESS;
}
